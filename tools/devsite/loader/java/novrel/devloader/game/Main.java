package novrel.devloader.game;

import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;

/**
 * Stands in for the game: prints how it was started, with the game token
 * masked, and a digest of the token it received. The test chooses the exit
 * code and a delay through -Ddevloader.exit and -Ddevloader.delay_ms.
 */
public final class Main {
    private static final String TOKEN_PROPERTY = "-Dnovrel.sas=";

    public static void main(String[] args) throws Exception {
        for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            System.out.println("jvm " + (a.startsWith(TOKEN_PROPERTY) ? TOKEN_PROPERTY + "***" : a));
        }
        for (String a : args) System.out.println("arg " + a);
        String token = System.getProperty("novrel.sas");
        System.out.println(token == null ? "sas absent" : "sas sha256 " + sha256(token));
        System.out.println("cwd " + System.getProperty("user.dir"));
        System.out.flush();
        long delay = Long.getLong("devloader.delay_ms", 0L);
        if (delay > 0) Thread.sleep(delay);
        System.exit(Integer.getInteger("devloader.exit", 0));
    }

    private static String sha256(String text) throws Exception {
        byte[] d = MessageDigest.getInstance("SHA-256").digest(text.getBytes(StandardCharsets.UTF_8));
        StringBuilder sb = new StringBuilder();
        for (byte b : d) sb.append(String.format("%02x", b));
        return sb.toString();
    }
}
