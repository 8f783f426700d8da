package dev.veltra.auth;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.MessageDigest;
import java.security.PublicKey;
import java.security.spec.X509EncodedKeySpec;
import java.util.Arrays;
import java.util.Base64;
import javax.crypto.Cipher;
import javax.crypto.KeyAgreement;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * The X25519 key pair of one connection to the game server. Public keys travel as their
 * X.509 encoding (44 bytes) in unpadded URL-safe Base64 (59 characters), the form the
 * account service signs into its proof; the agreed secret keys the channel's ciphers.
 */
public final class ChannelKeys {
    public static final int PUBLIC_KEY_TEXT_LENGTH = 59;

    private final KeyPair pair;

    private ChannelKeys(KeyPair pair) {
        this.pair = pair;
    }

    public static ChannelKeys generate() throws GeneralSecurityException {
        return new ChannelKeys(KeyPairGenerator.getInstance("X25519").generateKeyPair());
    }

    /** This side's public key as text. */
    public String publicKeyText() {
        return Base64.getUrlEncoder().withoutPadding().encodeToString(pair.getPublic().getEncoded());
    }

    /** Reads a peer's public key text; refuses anything but a 59-character X25519 key. */
    public static PublicKey readPublicKey(String text) throws GeneralSecurityException {
        if (text == null || text.length() != PUBLIC_KEY_TEXT_LENGTH) {
            throw new GeneralSecurityException("a public key must be " + PUBLIC_KEY_TEXT_LENGTH + " characters");
        }
        byte[] encoded;
        try {
            encoded = Base64.getUrlDecoder().decode(text);
        } catch (IllegalArgumentException bad) {
            throw new GeneralSecurityException("the public key is not URL-safe Base64", bad);
        }
        return KeyFactory.getInstance("X25519").generatePublic(new X509EncodedKeySpec(encoded));
    }

    /** The ciphers of the client's side of a connection, bound to its connection id. */
    public Ciphers clientCiphers(String serverPublicKeyText, String connectionId) throws GeneralSecurityException {
        KeyAgreement agreement = KeyAgreement.getInstance("X25519");
        agreement.init(pair.getPrivate());
        agreement.doPhase(readPublicKey(serverPublicKeyText), true);
        byte[] secret = agreement.generateSecret();
        return new Ciphers(derive(secret, "client to server", connectionId), derive(secret, "server to client", connectionId));
    }

    private static byte[] derive(byte[] secret, String direction, String connectionId) throws GeneralSecurityException {
        MessageDigest digest = MessageDigest.getInstance("SHA-256");
        digest.update(("veltra-auth channel " + direction + "\n").getBytes(StandardCharsets.UTF_8));
        digest.update(secret);
        digest.update(connectionId.getBytes(StandardCharsets.UTF_8));
        return digest.digest();
    }

    /**
     * AES-256-GCM in both directions. A sealed message is a 12-byte nonce (a counter, one
     * per message and direction) followed by the ciphertext and its tag.
     */
    public static final class Ciphers {
        private final SecretKeySpec sending;
        private final SecretKeySpec receiving;
        private long sent;
        private long received;

        Ciphers(byte[] sending, byte[] receiving) {
            this.sending = new SecretKeySpec(sending, "AES");
            this.receiving = new SecretKeySpec(receiving, "AES");
        }

        public synchronized byte[] seal(byte[] message) throws GeneralSecurityException {
            byte[] nonce = nonce(sent++);
            Cipher cipher = Cipher.getInstance("AES/GCM/NoPadding");
            cipher.init(Cipher.ENCRYPT_MODE, sending, new GCMParameterSpec(128, nonce));
            byte[] sealed = cipher.doFinal(message);
            return ByteBuffer.allocate(nonce.length + sealed.length).put(nonce).put(sealed).array();
        }

        /** Opens the next message from the peer; a wrong key, order or change fails. */
        public synchronized byte[] open(byte[] message) throws GeneralSecurityException {
            if (message.length < 12 + 16) {
                throw new GeneralSecurityException("sealed message too short");
            }
            byte[] nonce = nonce(received);
            if (!MessageDigest.isEqual(nonce, Arrays.copyOf(message, 12))) {
                throw new GeneralSecurityException("sealed message out of order");
            }
            Cipher cipher = Cipher.getInstance("AES/GCM/NoPadding");
            cipher.init(Cipher.DECRYPT_MODE, receiving, new GCMParameterSpec(128, nonce));
            byte[] opened = cipher.doFinal(message, 12, message.length - 12);
            received++;
            return opened;
        }

        private static byte[] nonce(long counter) {
            return ByteBuffer.allocate(12).putInt(0).putLong(counter).array();
        }
    }
}
