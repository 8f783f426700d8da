package net.veltra.standin.neoforge;

// A server-side processor: a client install must skip it.
public final class ServerProcessor {
    private ServerProcessor() {}

    public static void main(String[] argv) {
        System.err.println("server processor started on a client install");
        System.exit(4);
    }
}
