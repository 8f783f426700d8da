package net.veltra.standin.neoforge;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Enumeration;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

// Splits the client jar into its classes (--slim) and everything else (--extra).
public final class JarSplitter {
    private JarSplitter() {}

    private static ZipOutputStream create(String target) throws IOException {
        Path path = Path.of(target).toAbsolutePath();
        Files.createDirectories(path.getParent());
        return new ZipOutputStream(Files.newOutputStream(path));
    }

    public static void main(String[] argv) throws Exception {
        Args args = new Args(argv);
        Path input = Path.of(args.require("input"));
        int classes = 0;
        int resources = 0;
        try (ZipFile zip = new ZipFile(input.toFile());
             ZipOutputStream slim = create(args.require("slim"));
             ZipOutputStream extra = create(args.require("extra"))) {
            Enumeration<? extends ZipEntry> entries = zip.entries();
            while (entries.hasMoreElements()) {
                ZipEntry entry = entries.nextElement();
                if (entry.isDirectory()) {
                    continue;
                }
                boolean isClass = entry.getName().endsWith(".class");
                ZipOutputStream out = isClass ? slim : extra;
                out.putNextEntry(new ZipEntry(entry.getName()));
                zip.getInputStream(entry).transferTo(out);
                out.closeEntry();
                if (isClass) {
                    classes++;
                } else {
                    resources++;
                }
            }
        }
        System.out.println("Splitting " + input.getFileName());
        System.out.println("Classes: " + classes + ", resources: " + resources);
    }
}
