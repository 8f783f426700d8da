package cpw.mods.jarhandling;

// The stand-in of the module the game's --add-opens and --add-exports options name; it only
// has to exist so that those options find it.
public final class SecureJar {
    private SecureJar() {}
}
