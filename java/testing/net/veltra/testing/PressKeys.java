package net.veltra.testing;

import java.awt.Robot;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;

// A person at the X display for the tests: clicks a point and presses keys through the X
// server's test extension, as the pointer and keys of a VNC viewer arrive, into whatever window
// is there and has the keyboard. Usage: --click X,Y PRESS... Each press is the names of
// KeyEvent's VK_ constants without the prefix joined by "+" ("ESCAPE", "CONTROL+Q"): pressed in
// that order and released in the other.
public final class PressKeys {
    private PressKeys() {}

    public static void main(String[] args) throws Exception {
        Robot robot = new Robot();
        int first = 0;
        if (args.length >= 2 && args[0].equals("--click")) {
            String[] point = args[1].split(",");
            robot.mouseMove(Integer.parseInt(point[0]), Integer.parseInt(point[1]));
            robot.mousePress(InputEvent.BUTTON1_DOWN_MASK);
            robot.mouseRelease(InputEvent.BUTTON1_DOWN_MASK);
            System.out.println("clicked " + args[1]);
            first = 2;
        }
        for (int at = first; at < args.length; at++) {
            String[] names = args[at].split("\\+");
            int[] codes = new int[names.length];
            for (int i = 0; i < names.length; i++) {
                codes[i] = KeyEvent.class.getField("VK_" + names[i]).getInt(null);
            }
            for (int code : codes) {
                robot.keyPress(code);
            }
            for (int i = codes.length - 1; i >= 0; i--) {
                robot.keyRelease(codes[i]);
            }
            System.out.println("pressed " + args[at]);
        }
    }
}
