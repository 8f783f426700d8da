package net.minecraft.client.main;

// The world's stand-in for the game client: it acts as the game's entry point, logs the
// arguments it was started with and exits.
public final class Main {
    private Main() {}

    public static void main(String[] args) {
        System.out.println("Veltra stand-in client");
        for (String arg : args) {
            System.out.println("arg: " + arg);
        }
        System.out.flush();
    }
}
