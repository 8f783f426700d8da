package dev.veltra.auth.bootstrap;

/** Main class of every game launch. */
public final class LaunchBootstrap {
    private LaunchBootstrap() {
    }

    public static void main(String[] args) throws Exception {
        if (System.getenv("VELTRA_GAME_AUTH_PIPE") == null) {
            System.err.println("Start the game from the Veltra launcher.");
            System.exit(1);
        }
        Class.forName("cpw.mods.bootstraplauncher.BootstrapLauncher")
                .getMethod("main", String[].class).invoke(null, (Object) args);
    }
}
