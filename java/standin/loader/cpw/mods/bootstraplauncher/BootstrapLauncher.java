package cpw.mods.bootstraplauncher;

import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import net.neoforged.fml.common.Mod;

// The world's stand-in for the mod loader's entry point. Like the real loader it finds the
// patched client under -DlibraryDirectory by the --fml.* arguments, constructs the @Mod class
// of every jar in the game folder's mods/ folder, and then runs the client's main class with
// the arguments that are not the loader's own.
public final class BootstrapLauncher {
    private BootstrapLauncher() {}

    public static void main(String[] args) throws Throwable {
        String libraryDirectory = System.getProperty("libraryDirectory");
        String neoForgeVersion = option(args, "--fml.neoForgeVersion");
        String gameDir = option(args, "--gameDir");
        if (libraryDirectory == null || neoForgeVersion == null) {
            fail("-DlibraryDirectory and --fml.neoForgeVersion are required");
        }
        Path client = Path.of(libraryDirectory, "net", "neoforged", "neoforge", neoForgeVersion,
                "neoforge-" + neoForgeVersion + "-client.jar");
        if (!Files.isRegularFile(client)) {
            fail("the patched client is missing: " + client);
        }
        List<Path> mods = new ArrayList<>();
        if (gameDir != null && Files.isDirectory(Path.of(gameDir, "mods"))) {
            try (Stream<Path> listing = Files.list(Path.of(gameDir, "mods"))) {
                listing.filter(path -> path.getFileName().toString().endsWith(".jar") && Files.isRegularFile(path))
                        .sorted().forEach(mods::add);
            }
        }
        List<URL> urls = new ArrayList<>();
        urls.add(client.toUri().toURL());
        for (Path mod : mods) {
            urls.add(mod.toUri().toURL());
        }
        URLClassLoader game = new URLClassLoader("game", urls.toArray(URL[]::new), BootstrapLauncher.class.getClassLoader());
        Thread.currentThread().setContextClassLoader(game);
        System.out.println("[loader] client " + client.getFileName() + ", " + mods.size() + " mod file(s)");

        for (Path mod : mods) {
            for (Class<?> type : classesOf(mod, game)) {
                Mod annotation = type.getAnnotation(Mod.class);
                if (annotation == null) {
                    continue;
                }
                System.out.println("[loader] constructing mod " + annotation.value());
                try {
                    type.getConstructor().newInstance();
                } catch (InvocationTargetException failure) {
                    fail("mod " + annotation.value() + " failed: " + failure.getCause());
                }
            }
        }
        System.out.flush();

        List<String> gameArgs = new ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            if (args[i].startsWith("--fml.") || args[i].equals("--launchTarget")) {
                i++;
                continue;
            }
            gameArgs.add(args[i]);
        }
        try {
            Class.forName("net.minecraft.client.main.Main", true, game)
                    .getMethod("main", String[].class)
                    .invoke(null, (Object) gameArgs.toArray(String[]::new));
        } catch (InvocationTargetException failure) {
            throw failure.getCause();
        }
    }

    private static String option(String[] args, String name) {
        String value = null;
        for (int i = 0; i + 1 < args.length; i++) {
            if (args[i].equals(name)) {
                value = args[++i];
            }
        }
        return value;
    }

    // The classes of one mod jar that load; classes that need what this world lacks (the
    // game's own classes a mixin targets) are passed over.
    private static List<Class<?>> classesOf(Path jar, ClassLoader loader) throws Exception {
        List<Class<?>> classes = new ArrayList<>();
        try (ZipFile zip = new ZipFile(jar.toFile())) {
            Enumeration<? extends ZipEntry> entries = zip.entries();
            while (entries.hasMoreElements()) {
                String name = entries.nextElement().getName();
                if (!name.endsWith(".class") || name.startsWith("META-INF/") || name.endsWith("module-info.class")) {
                    continue;
                }
                String className = name.substring(0, name.length() - ".class".length()).replace('/', '.');
                try {
                    classes.add(Class.forName(className, false, loader));
                } catch (ClassNotFoundException | LinkageError unusable) {
                    // not loadable here
                }
            }
        }
        return classes;
    }

    private static void fail(String message) {
        System.err.println("[loader] " + message);
        System.exit(1);
    }
}
