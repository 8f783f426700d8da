package dev.veltra.auth.bootstrap;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

/**
 * Main class of every game launch. The launcher starts Java with this class and the game's
 * own arguments; it refuses to run the game outside a launcher start (no game link), keeps
 * the player named on the command line for the auth mod to compare with what the launcher
 * hands over, and then runs the mod loader's own entry point with the arguments unchanged.
 */
public final class LaunchBootstrap {
    /** The variable that names the launcher's game link socket. */
    public static final String PIPE_VARIABLE = "VELTRA_GAME_AUTH_PIPE";
    /** System properties through which the auth mod reads the command line's player. */
    public static final String USERNAME_PROPERTY = "veltra.auth.launch.username";
    public static final String UUID_PROPERTY = "veltra.auth.launch.uuid";

    static final String LOADER_MAIN = "cpw.mods.bootstraplauncher.BootstrapLauncher";

    private LaunchBootstrap() {
    }

    /** The player the command line names (--username, --uuid); either may be absent. */
    public record LaunchIdentity(String username, String uuid) {
        /** The values of the last --username and --uuid options; a name without a value is absent. */
        public static LaunchIdentity of(String[] args) {
            String username = null;
            String uuid = null;
            for (int i = 0; i + 1 < args.length; i++) {
                if ("--username".equals(args[i])) {
                    username = args[++i];
                } else if ("--uuid".equals(args[i])) {
                    uuid = args[++i];
                }
            }
            return new LaunchIdentity(username, uuid);
        }

        void publish() {
            if (username != null) {
                System.setProperty(USERNAME_PROPERTY, username);
            }
            if (uuid != null) {
                System.setProperty(UUID_PROPERTY, uuid);
            }
        }
    }

    public static void main(String[] args) throws Throwable {
        String pipe = System.getenv(PIPE_VARIABLE);
        if (pipe == null || pipe.isEmpty()) {
            System.err.println("Veltra: the game must be started from the Veltra launcher ("
                    + PIPE_VARIABLE + " is not set).");
            System.exit(1);
            return;
        }
        LaunchIdentity.of(args).publish();

        Method entry;
        try {
            entry = Class.forName(LOADER_MAIN).getMethod("main", String[].class);
        } catch (ClassNotFoundException | NoSuchMethodException missing) {
            System.err.println("Veltra: the mod loader is missing (" + LOADER_MAIN + "): " + missing);
            System.exit(1);
            return;
        }
        try {
            entry.invoke(null, (Object) args);
        } catch (InvocationTargetException failure) {
            throw failure.getCause();
        }
    }
}
