package net.veltra.standin.neoforge;

// A processor that reports a failure and exits with code 1.
public final class FailingProcessor {
    private FailingProcessor() {}

    public static void main(String[] argv) {
        System.out.println("failing processor started");
        System.err.println("failing processor: giving up");
        System.exit(1);
    }
}
