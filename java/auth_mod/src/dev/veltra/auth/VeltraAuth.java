package dev.veltra.auth;

import net.neoforged.fml.common.Mod;

/** Entry class of the auth mod. */
@Mod(VeltraAuth.MOD_ID)
public final class VeltraAuth {
    public static final String MOD_ID = "veltra_auth";

    public VeltraAuth() {
    }
}
