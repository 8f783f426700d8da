package dev.veltra.auth;

import java.io.IOException;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The client's use of the game link: the launch identity once at start, checked against the
 * player on the command line, and a proof of the account service for each connection to the
 * game server.
 */
public final class ClientAuth {
    /** Where the client stands with the launcher. */
    public enum State {
        /** Nothing asked yet. */
        STARTING,
        /** The launcher handed the launch identity over. */
        IDENTIFIED,
        /** The hand-over failed; the game cannot join protected servers. */
        FAILED
    }

    /** The player and server the launcher started the game for. */
    public record Identity(String nickname, String gameUuid, String serverAddress) {
    }

    private static State state = State.STARTING;
    private static Identity identity;
    private static String failure;

    private ClientAuth() {
    }

    public static synchronized State state() {
        return state;
    }

    public static synchronized Identity identity() {
        return identity;
    }

    public static synchronized String failure() {
        return failure;
    }

    /** Asks the launcher once for the launch identity; later calls return the first answer. */
    public static synchronized Identity launchIdentity() throws IOException {
        if (state == State.IDENTIFIED) {
            return identity;
        }
        if (state == State.FAILED) {
            throw new Protocol.LinkException(failure);
        }
        try {
            Map<String, Object> request = new LinkedHashMap<>();
            request.put("operation", "launch_identity");
            Protocol.Payload reply = Protocol.exchange(request);
            Identity answer = new Identity(reply.string("nickname"), reply.string("game_uuid"), reply.string("server_address"));
            if (!"veltra_identity".equals(reply.string("status")) || answer.nickname() == null
                    || answer.gameUuid() == null || answer.serverAddress() == null) {
                throw new Protocol.LinkException("the launcher's identity reply is incomplete");
            }
            checkCommandLine(answer);
            identity = answer;
            state = State.IDENTIFIED;
            return identity;
        } catch (IOException failed) {
            failure = failed.getMessage();
            state = State.FAILED;
            throw failed;
        }
    }

    /** The game must run as the player the launcher confirmed, not as another one named on the command line. */
    private static void checkCommandLine(Identity answer) throws Protocol.LinkException {
        String username = System.getProperty("veltra.auth.launch.username");
        String uuid = System.getProperty("veltra.auth.launch.uuid");
        if (username != null && !username.equals(answer.nickname())) {
            throw new Protocol.LinkException("the game was started for another player");
        }
        if (uuid != null && !uuid.replace("-", "").equalsIgnoreCase(answer.gameUuid().replace("-", ""))) {
            throw new Protocol.LinkException("the game was started with another game UUID");
        }
    }

    /** One connection's challenge from the game server. */
    public record Challenge(String serverId, String remoteHost, int remotePort, String connectionId,
                            String challengeId, String nonce, String serverPublicKey) {
    }

    /**
     * Asks the launcher for the account service's proof of this connection. Returns the
     * service's answer as JSON text, to be passed to the game server unchanged.
     */
    public static String prove(Challenge challenge, ChannelKeys keys) throws IOException {
        if (state() != State.IDENTIFIED) {
            throw new Protocol.LinkException("the launch identity was not handed over");
        }
        Map<String, Object> request = new LinkedHashMap<>();
        request.put("operation", "prove");
        request.put("server_id", challenge.serverId());
        request.put("connection_id", challenge.connectionId());
        request.put("challenge_id", challenge.challengeId());
        request.put("nonce", challenge.nonce());
        request.put("server_public_key", challenge.serverPublicKey());
        request.put("client_public_key", keys.publicKeyText());
        request.put("remote_host", challenge.remoteHost());
        request.put("remote_port", challenge.remotePort());
        Protocol.Payload reply = Protocol.exchange(request);
        if (!(reply.members().get("identity") instanceof Map<?, ?>)) {
            throw new Protocol.LinkException("the proof carries no identity");
        }
        return reply.text();
    }
}
