package net.veltra.standin.neoforge;

// A processor that never ends by itself.
public final class SleepingProcessor {
    private SleepingProcessor() {}

    public static void main(String[] argv) throws InterruptedException {
        System.out.println("sleeping processor started");
        System.out.flush();
        Thread.sleep(600_000);
    }
}
