package dev.veltra.auth;

import java.io.IOException;
import net.neoforged.fml.common.Mod;

/**
 * Entry class of the auth mod. Constructed once by the mod loader at start: it takes the
 * launch identity over from the launcher, so a game started outside the launcher or for
 * another player stops here.
 */
@Mod(VeltraAuth.MOD_ID)
public final class VeltraAuth {
    public static final String MOD_ID = "veltra_auth";

    public VeltraAuth() throws IOException {
        ClientAuth.Identity identity = ClientAuth.launchIdentity();
        System.out.println("[veltra_auth] playing as " + identity.nickname() + " on " + identity.serverAddress());
    }
}
