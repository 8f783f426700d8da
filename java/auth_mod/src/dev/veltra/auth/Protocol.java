package dev.veltra.auth;

import java.io.ByteArrayOutputStream;
import java.io.EOFException;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The game's side of the launcher's game link: one request per connection over the local
 * socket named by VELTRA_GAME_AUTH_PIPE. A request and the reply are frames (4-byte
 * big-endian length, then that many bytes of JSON); after reading a reply the game sends
 * the single byte 0x01. A refusal is one fixed record without a reason.
 */
public final class Protocol {
    public static final String PIPE_VARIABLE = "VELTRA_GAME_AUTH_PIPE";
    static final int MAX_REQUEST = 8192;
    static final int MAX_REPLY = 16384;
    static final int ACKNOWLEDGEMENT = 0x01;

    private Protocol() {
    }

    /** A reply of the launcher: its JSON text and the object it holds. */
    public record Payload(String text, Map<String, Object> members) {
        public String string(String name) {
            return members.get(name) instanceof String value ? value : null;
        }

        public boolean rejected() {
            return "rejected".equals(string("status"));
        }
    }

    /** Thrown when the link cannot be used or the launcher refuses the request. */
    public static final class LinkException extends IOException {
        public LinkException(String message) {
            super(message);
        }
    }

    /** Sends one request object (name, value pairs; values are texts or whole numbers) and returns the reply. */
    public static Payload exchange(Map<String, Object> request) throws IOException {
        String pipe = System.getenv(PIPE_VARIABLE);
        if (pipe == null || pipe.isEmpty()) {
            throw new LinkException(PIPE_VARIABLE + " is not set");
        }
        byte[] body = writeObject(request).getBytes(StandardCharsets.UTF_8);
        if (body.length < 1 || body.length > MAX_REQUEST) {
            throw new LinkException("request of " + body.length + " bytes");
        }
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            channel.connect(UnixDomainSocketAddress.of(Path.of(pipe)));
            ByteBuffer frame = ByteBuffer.allocate(4 + body.length);
            frame.putInt(body.length).put(body).flip();
            writeFully(channel, frame);

            ByteBuffer head = readFully(channel, 4);
            int length = head.getInt();
            if (length < 1 || length > MAX_REPLY) {
                throw new LinkException("reply of " + Integer.toUnsignedString(length) + " bytes");
            }
            String text = StandardCharsets.UTF_8.decode(readFully(channel, length)).toString();
            Object value = parse(text);
            if (!(value instanceof Map<?, ?>)) {
                throw new LinkException("the reply is not an object");
            }
            @SuppressWarnings("unchecked")
            Payload payload = new Payload(text, (Map<String, Object>) value);
            if (payload.rejected()) {
                throw new LinkException("the launcher refused the request");
            }
            writeFully(channel, ByteBuffer.wrap(new byte[] {ACKNOWLEDGEMENT}));
            return payload;
        }
    }

    private static void writeFully(SocketChannel channel, ByteBuffer buffer) throws IOException {
        while (buffer.hasRemaining()) {
            channel.write(buffer);
        }
    }

    private static ByteBuffer readFully(SocketChannel channel, int length) throws IOException {
        ByteBuffer buffer = ByteBuffer.allocate(length);
        while (buffer.hasRemaining()) {
            if (channel.read(buffer) < 0) {
                throw new EOFException("the launcher closed the link");
            }
        }
        return buffer.flip();
    }

    /** Compact JSON of an object whose values are texts, whole numbers or nested objects. */
    public static String writeObject(Map<String, Object> object) {
        StringBuilder out = new StringBuilder("{");
        boolean first = true;
        for (Map.Entry<String, Object> member : object.entrySet()) {
            if (!first) {
                out.append(',');
            }
            first = false;
            writeString(out, member.getKey());
            out.append(':');
            Object value = member.getValue();
            if (value instanceof String text) {
                writeString(out, text);
            } else if (value instanceof Integer || value instanceof Long) {
                out.append(value);
            } else if (value instanceof Map<?, ?> nested) {
                @SuppressWarnings("unchecked")
                Map<String, Object> inner = (Map<String, Object>) nested;
                out.append(writeObject(inner));
            } else {
                throw new IllegalArgumentException("unsupported value for " + member.getKey());
            }
        }
        return out.append('}').toString();
    }

    private static void writeString(StringBuilder out, String text) {
        out.append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '"' -> out.append("\\\"");
                case '\\' -> out.append("\\\\");
                case '\n' -> out.append("\\n");
                case '\r' -> out.append("\\r");
                case '\t' -> out.append("\\t");
                default -> {
                    if (c < 0x20) {
                        out.append(String.format("\\u%04x", (int) c));
                    } else {
                        out.append(c);
                    }
                }
            }
        }
        out.append('"');
    }

    /**
     * Reads one JSON value: objects as ordered maps, arrays as lists, strings, numbers (Long
     * when whole, else Double), booleans and null. Nesting deeper than 64 is refused.
     */
    public static Object parse(String text) throws LinkException {
        Reader reader = new Reader(text);
        Object value = reader.value(0);
        reader.skipSpace();
        if (reader.position != text.length()) {
            throw new LinkException("text after the JSON value");
        }
        return value;
    }

    private static final class Reader {
        private final String text;
        private int position;

        Reader(String text) {
            this.text = text;
        }

        void skipSpace() {
            while (position < text.length() && " \t\r\n".indexOf(text.charAt(position)) >= 0) {
                position++;
            }
        }

        LinkException error(String what) {
            return new LinkException("bad JSON at " + position + ": " + what);
        }

        char next() throws LinkException {
            if (position >= text.length()) {
                throw error("unexpected end");
            }
            return text.charAt(position++);
        }

        void expect(String word) throws LinkException {
            if (!text.startsWith(word, position)) {
                throw error("expected " + word);
            }
            position += word.length();
        }

        Object value(int depth) throws LinkException {
            if (depth > 64) {
                throw error("nested too deeply");
            }
            skipSpace();
            if (position >= text.length()) {
                throw error("unexpected end");
            }
            char c = text.charAt(position);
            switch (c) {
                case '{' -> {
                    position++;
                    Map<String, Object> object = new LinkedHashMap<>();
                    skipSpace();
                    if (position < text.length() && text.charAt(position) == '}') {
                        position++;
                        return object;
                    }
                    while (true) {
                        skipSpace();
                        if (next() != '"') {
                            throw error("expected a member name");
                        }
                        String name = string();
                        skipSpace();
                        if (next() != ':') {
                            throw error("expected ':'");
                        }
                        if (object.put(name, value(depth + 1)) != null) {
                            throw error("member " + name + " twice");
                        }
                        skipSpace();
                        char separator = next();
                        if (separator == '}') {
                            return object;
                        }
                        if (separator != ',') {
                            throw error("expected ',' or '}'");
                        }
                    }
                }
                case '[' -> {
                    position++;
                    List<Object> list = new ArrayList<>();
                    skipSpace();
                    if (position < text.length() && text.charAt(position) == ']') {
                        position++;
                        return list;
                    }
                    while (true) {
                        list.add(value(depth + 1));
                        skipSpace();
                        char separator = next();
                        if (separator == ']') {
                            return list;
                        }
                        if (separator != ',') {
                            throw error("expected ',' or ']'");
                        }
                    }
                }
                case '"' -> {
                    position++;
                    return string();
                }
                case 't' -> {
                    expect("true");
                    return Boolean.TRUE;
                }
                case 'f' -> {
                    expect("false");
                    return Boolean.FALSE;
                }
                case 'n' -> {
                    expect("null");
                    return null;
                }
                default -> {
                    return number();
                }
            }
        }

        String string() throws LinkException {
            StringBuilder out = new StringBuilder();
            while (true) {
                char c = next();
                if (c == '"') {
                    return out.toString();
                }
                if (c < 0x20) {
                    throw error("control character in a string");
                }
                if (c != '\\') {
                    out.append(c);
                    continue;
                }
                char escape = next();
                switch (escape) {
                    case '"', '\\', '/' -> out.append(escape);
                    case 'b' -> out.append('\b');
                    case 'f' -> out.append('\f');
                    case 'n' -> out.append('\n');
                    case 'r' -> out.append('\r');
                    case 't' -> out.append('\t');
                    case 'u' -> {
                        if (position + 4 > text.length()) {
                            throw error("short \\u escape");
                        }
                        try {
                            out.append((char) Integer.parseInt(text.substring(position, position + 4), 16));
                        } catch (NumberFormatException bad) {
                            throw error("bad \\u escape");
                        }
                        position += 4;
                    }
                    default -> throw error("bad escape");
                }
            }
        }

        Object number() throws LinkException {
            int start = position;
            while (position < text.length() && "+-0123456789.eE".indexOf(text.charAt(position)) >= 0) {
                position++;
            }
            String digits = text.substring(start, position);
            if (digits.isEmpty()) {
                throw error("unexpected character");
            }
            try {
                if (digits.matches("-?(0|[1-9][0-9]*)")) {
                    return Long.parseLong(digits);
                }
                if (digits.matches("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?")) {
                    return Double.parseDouble(digits);
                }
            } catch (NumberFormatException tooLarge) {
                return Double.parseDouble(digits);
            }
            throw error("bad number " + digits);
        }
    }
}
