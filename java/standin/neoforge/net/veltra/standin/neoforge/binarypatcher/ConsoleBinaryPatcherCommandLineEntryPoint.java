package net.veltra.standin.neoforge.binarypatcher;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Enumeration;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

// "Patches" the slim client jar: copies its classes to --output and adds the patch data
// (--apply) as one entry. The long class name makes the jar tool wrap the manifest's
// Main-Class line, as real processor jars do.
public final class ConsoleBinaryPatcherCommandLineEntryPoint {
    private ConsoleBinaryPatcherCommandLineEntryPoint() {}

    public static void main(String[] argv) throws Exception {
        String clean = null;
        String output = null;
        String apply = null;
        for (int i = 0; i + 1 < argv.length; i += 2) {
            switch (argv[i]) {
                case "--clean" -> clean = argv[i + 1];
                case "--output" -> output = argv[i + 1];
                case "--apply" -> apply = argv[i + 1];
                default -> throw new IllegalArgumentException("unknown option " + argv[i]);
            }
        }
        if (clean == null || output == null || apply == null) {
            throw new IllegalArgumentException("usage: --clean JAR --output JAR --apply PATCHES");
        }
        byte[] patches = Files.readAllBytes(Path.of(apply));
        Path target = Path.of(output);
        Files.createDirectories(target.toAbsolutePath().getParent());
        int copied = 0;
        try (ZipFile zip = new ZipFile(clean);
             ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(target))) {
            Enumeration<? extends ZipEntry> entries = zip.entries();
            while (entries.hasMoreElements()) {
                ZipEntry entry = entries.nextElement();
                out.putNextEntry(new ZipEntry(entry.getName()));
                zip.getInputStream(entry).transferTo(out);
                out.closeEntry();
                copied++;
            }
            out.putNextEntry(new ZipEntry("META-INF/neoforge-patches.txt"));
            out.write(patches);
            out.closeEntry();
        }
        System.out.println("Applying " + patches.length + " bytes of patches");
        System.out.println("Patched " + copied + " entries into " + target.getFileName());
        System.out.println(new String(patches, StandardCharsets.UTF_8).trim());
    }
}
