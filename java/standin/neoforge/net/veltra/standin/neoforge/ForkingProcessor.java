package net.veltra.standin.neoforge;

import java.nio.file.Files;
import java.nio.file.Path;

// A processor that starts a long-lived child sharing its output, writes the child's pid to
// --pid-file and then fails, leaving the child behind.
public final class ForkingProcessor {
    private ForkingProcessor() {}

    public static void main(String[] argv) throws Exception {
        Args args = new Args(argv);
        Process child = new ProcessBuilder("sleep", "600").inheritIO().start();
        Files.writeString(Path.of(args.require("pid-file")), Long.toString(child.pid()));
        System.out.println("started child " + child.pid());
        System.exit(1);
    }
}
