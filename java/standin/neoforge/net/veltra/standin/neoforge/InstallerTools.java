package net.veltra.standin.neoforge;

import java.nio.file.Files;
import java.nio.file.Path;

// Installer tasks by name. DOWNLOAD_MOJMAPS would reach the internet: the launcher fetches
// the mappings itself and must never run it, so here it fails loudly.
public final class InstallerTools {
    private InstallerTools() {}

    public static void main(String[] argv) throws Exception {
        Args args = new Args(argv);
        String task = args.require("task");
        switch (task) {
            case "DOWNLOAD_MOJMAPS" -> {
                System.err.println("DOWNLOAD_MOJMAPS must not run inside the launcher");
                System.exit(3);
            }
            case "MARK" -> {
                Path output = Path.of(args.require("output"));
                Files.createDirectories(output.toAbsolutePath().getParent());
                Files.writeString(output, "marked\n");
                System.out.println("Marked " + output.getFileName());
            }
            default -> {
                System.err.println("Unknown task " + task);
                System.exit(2);
            }
        }
    }
}
