package net.minecraft.client.main;

import java.awt.Frame;
import java.awt.GraphicsEnvironment;
import java.awt.event.KeyAdapter;
import java.awt.event.KeyEvent;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.lang.reflect.InvocationTargetException;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Base64;
import java.util.Map;
import java.util.Properties;
import java.util.TreeMap;

// The world's stand-in for the game client. It logs the arguments, the environment and what
// its standard input is, opens a window as the game would (the JDK's X11 toolkit sets
// _NET_WM_PID), joins the --quickPlayMultiplayer server through the auth mod, and obeys the
// control file veltra-standin.properties in the game folder:
//   window          now (default) | late | flash | none
//   window_delay_ms for "late": how long after the start the window appears (1000)
//   flash_ms        for "flash": how long the window stays before it goes away (300)
//   exit_after_ms   the game ends this long after its start; unset: it runs until killed,
//                   its window is closed or Escape or Ctrl+Q is pressed in its window (the
//                   quit of a display without a window manager, whose windows have no close
//                   control)
//   exit_code       the code it ends with (0)
//   join            false: the server is not joined
//   exit_after_join_ms  the game ends with exit_code this long after the server answered its
//                   join (the join itself may take long on a busy machine); unset: it does not
public final class Main {
    static final String CONTROL_FILE = "veltra-standin.properties";

    private Main() {}

    static synchronized void say(String line) {
        System.out.println(line);
        System.out.flush();
    }

    public static void main(String[] args) throws Exception {
        say("Veltra stand-in client");
        for (String arg : args) {
            say("arg: " + arg);
        }
        for (Map.Entry<String, String> variable : new TreeMap<>(System.getenv()).entrySet()) {
            say("env: " + variable.getKey() + "=" + variable.getValue());
        }
        say("stdin: " + describeStandardInput());

        String gameDir = option(args, "--gameDir");
        Properties control = new Properties();
        if (gameDir != null) {
            Path file = Path.of(gameDir, CONTROL_FILE);
            if (Files.isRegularFile(file)) {
                try (InputStream in = Files.newInputStream(file)) {
                    control.load(in);
                }
            }
        }
        String window = control.getProperty("window", "now");
        int exitCode = Integer.parseInt(control.getProperty("exit_code", "0"));
        long exitAfter = Long.parseLong(control.getProperty("exit_after_ms", "-1"));
        if (exitAfter >= 0) {
            Thread ending = new Thread(() -> {
                sleep(exitAfter);
                say("exit: " + exitCode);
                Runtime.getRuntime().halt(exitCode);
            }, "stand-in exit");
            ending.setDaemon(true);
            ending.start();
        }

        boolean display = !GraphicsEnvironment.isHeadless() && System.getenv("DISPLAY") != null;
        if (!display) {
            say("window: no display");
        } else {
            switch (window) {
                case "none" -> say("window: none");
                case "late" -> {
                    sleep(Long.parseLong(control.getProperty("window_delay_ms", "1000")));
                    openWindow(exitCode);
                }
                case "flash" -> {
                    Frame frame = openWindow(exitCode);
                    sleep(Long.parseLong(control.getProperty("flash_ms", "300")));
                    frame.setVisible(false);
                    say("window: hidden");
                }
                default -> openWindow(exitCode);
            }
        }

        String server = option(args, "--quickPlayMultiplayer");
        if (server != null && !"false".equals(control.getProperty("join"))) {
            join(server);
            String afterJoin = control.getProperty("exit_after_join_ms");
            if (afterJoin != null) {
                sleep(Long.parseLong(afterJoin));
                say("exit: " + exitCode);
                Runtime.getRuntime().halt(exitCode);
            }
        }
        // Like the game, keep running until the window closes, the end time or a kill.
        while (true) {
            sleep(60_000);
        }
    }

    private static Frame openWindow(int exitCode) {
        Frame frame = new Frame("Minecraft* 1.21.1");
        frame.setSize(427, 240);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent event) {
                say("window: closed");
                Runtime.getRuntime().halt(exitCode);
            }
        });
        // The window holds no component, so its keys come to the frame itself while it has the
        // keyboard; without a window manager, once it has been clicked.
        frame.addKeyListener(new KeyAdapter() {
            @Override
            public void keyPressed(KeyEvent event) {
                boolean ctrlQ = event.getKeyCode() == KeyEvent.VK_Q
                        && (event.getModifiersEx() & KeyEvent.CTRL_DOWN_MASK) != 0;
                if (event.getKeyCode() == KeyEvent.VK_ESCAPE || ctrlQ) {
                    say("window: quit by " + (ctrlQ ? "Ctrl+Q" : "Escape"));
                    Runtime.getRuntime().halt(exitCode);
                }
            }
        });
        frame.setVisible(true);
        say("window: shown");
        return frame;
    }

    private static String describeStandardInput() {
        try {
            return Files.readSymbolicLink(Path.of("/proc/self/fd/0")).toString();
        } catch (IOException | UnsupportedOperationException unreadable) {
            return "unknown (" + unreadable.getMessage() + ")";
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

    private static void sleep(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    // The admitted connection: like the game's, it stays open while the game runs, so the
    // server sees the player leave when the game ends.
    private static Socket joined;

    // Joins the game server stand-in: it sends a challenge, the auth mod asks the launcher for
    // the account service's proof, and the server admits the player with a message sealed
    // under the connection's agreed keys.
    private static void join(String address) {
        int colon = address.lastIndexOf(':');
        String host = colon < 0 ? address : address.substring(0, colon);
        int port = colon < 0 ? 25565 : Integer.parseInt(address.substring(colon + 1));
        if (host.startsWith("[") && host.endsWith("]")) {
            host = host.substring(1, host.length() - 1);
        }
        Socket socket = new Socket();
        try {
            socket.connect(new InetSocketAddress(host, port), 5000);
            socket.setSoTimeout(30_000);
            BufferedReader in = new BufferedReader(new InputStreamReader(socket.getInputStream(), StandardCharsets.UTF_8));
            OutputStream out = socket.getOutputStream();
            String[] challenge = in.readLine().split(" ");
            if (challenge.length != 6 || !challenge[0].equals("CHALLENGE")) {
                say("join: refused (bad challenge)");
                return;
            }
            InetSocketAddress remote = (InetSocketAddress) socket.getRemoteSocketAddress();
            ModLink link = new ModLink();
            Object keys = link.generateKeys();
            String proof;
            try {
                proof = link.prove(challenge[1], remote.getAddress().getHostAddress(), remote.getPort(), challenge[2],
                        challenge[3], challenge[4], challenge[5], keys);
            } catch (InvocationTargetException refused) {
                say("join: no proof (" + refused.getCause().getMessage() + ")");
                out.write("PROOF none {}\n".getBytes(StandardCharsets.UTF_8));
                say("join: " + in.readLine());
                return;
            }
            out.write(("PROOF " + link.publicKeyText(keys) + " " + proof + "\n").getBytes(StandardCharsets.UTF_8));
            out.flush();
            String[] answer = in.readLine().split(" ");
            if (answer.length == 3 && answer[0].equals("ADMITTED")) {
                String welcome = link.open(keys, challenge[5], challenge[2], Base64.getUrlDecoder().decode(answer[2]));
                say("join: admitted as " + answer[1] + " (" + welcome + ")");
                joined = socket;
            } else {
                say("join: " + String.join(" ", answer));
            }
        } catch (Exception failure) {
            say("join: failed (" + failure + ")");
        } finally {
            if (joined != socket) {
                try {
                    socket.close();
                } catch (IOException ignored) {
                    // Nothing was joined over it.
                }
            }
        }
    }

    // The auth mod as the game's connection code reaches it (the real game does this through
    // the mod's mixins); absent when the mod is not loaded.
    private static final class ModLink {
        private final ClassLoader loader = Main.class.getClassLoader();

        private Class<?> type(String name) throws ClassNotFoundException {
            return Class.forName("dev.veltra.auth." + name, true, loader);
        }

        Object generateKeys() throws Exception {
            return type("ChannelKeys").getMethod("generate").invoke(null);
        }

        String publicKeyText(Object keys) throws Exception {
            return (String) type("ChannelKeys").getMethod("publicKeyText").invoke(keys);
        }

        String prove(String serverId, String host, int port, String connectionId, String challengeId, String nonce,
                     String serverKey, Object keys) throws Exception {
            Class<?> challenge = type("ClientAuth$Challenge");
            Object request = challenge.getConstructors()[0].newInstance(serverId, host, port, connectionId, challengeId,
                    nonce, serverKey);
            return (String) type("ClientAuth").getMethod("prove", challenge, type("ChannelKeys")).invoke(null, request, keys);
        }

        String open(Object keys, String serverKey, String connectionId, byte[] sealed) throws Exception {
            Object ciphers = type("ChannelKeys").getMethod("clientCiphers", String.class, String.class)
                    .invoke(keys, serverKey, connectionId);
            byte[] opened = (byte[]) type("ChannelKeys$Ciphers").getMethod("open", byte[].class).invoke(ciphers, sealed);
            return new String(opened, StandardCharsets.UTF_8);
        }
    }
}
