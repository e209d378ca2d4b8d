package novrel.devloader.game;

import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.net.HttpURLConnection;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.UUID;

/**
 * Stands in for the game: prints how it was started, with the game token
 * masked, and a digest of the token it received; joins the server it was
 * pointed at (quick-play target, or --server and --port) with a login
 * handshake; presents its game token to the website the server names during
 * the login, as the server's mod does in the real game; then stays until the
 * server closes the connection (or its window is closed, where there is a
 * screen). -Ddevloader.exit=N ends it with code N after -Ddevloader.delay_ms,
 * whatever else happens.
 */
public final class Main {
    private static final String TOKEN_PROPERTY = "-Dnovrel.sas=";
    private static final int PROTOCOL = 763; // 1.20.1
    private static final String SITE_CHANNEL = "novrel:site";

    public static void main(String[] args) throws Exception {
        for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            System.out.println("jvm " + (a.startsWith(TOKEN_PROPERTY) ? TOKEN_PROPERTY + "***" : a));
        }
        for (String a : args) System.out.println("arg " + a);
        String token = System.getProperty("novrel.sas");
        System.out.println(token == null ? "sas absent" : "sas sha256 " + sha256(token));
        System.out.println("cwd " + System.getProperty("user.dir"));
        System.out.flush();

        Integer exit = Integer.getInteger("devloader.exit");
        if (exit != null) {
            long delay = Long.getLong("devloader.delay_ms", 0L);
            Thread timer = new Thread(() -> {
                try {
                    Thread.sleep(delay);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                System.out.flush();
                Runtime.getRuntime().halt(exit);
            });
            timer.setDaemon(true);
            timer.start();
        }

        String target = option(args, "--quickPlayMultiplayer");
        if (target == null && option(args, "--server") != null)
            target = option(args, "--server") + ":" + (option(args, "--port") == null ? "25565" : option(args, "--port"));
        String name = option(args, "--username") == null ? "Joueur" : option(args, "--username");
        String uuid = option(args, "--uuid");

        Socket server = null;
        if (target != null) {
            try {
                server = join(target, name, uuid, token);
            } catch (IOException | RuntimeException e) {
                System.out.println("connexion impossible à " + target + " : " + e.getMessage());
                System.out.flush();
            }
        }
        Window.open(name);
        if (server != null) {
            // Playing: the game lasts as long as the server keeps us.
            InputStream in = server.getInputStream();
            byte[] buf = new byte[4096];
            try {
                while (in.read(buf) >= 0) {}
            } catch (IOException e) {
                // a reset is an end too
            }
            System.out.println("déconnecté par le serveur");
            System.out.flush();
            if (exit == null) System.exit(0);
        }
        // No server (or the test's exit switch decides): wait to be closed.
        Thread.currentThread().join();
    }

    private static String option(String[] args, String name) {
        for (int i = 0; i + 1 < args.length; ++i)
            if (args[i].equals(name)) return args[i + 1];
        return null;
    }

    // Handshake (next state: login), Login Start, the server's plugin request
    // naming its website, Login Success.
    private static Socket join(String target, String name, String uuid, String token) throws IOException {
        int colon = target.lastIndexOf(':');
        String host = colon < 0 ? target : target.substring(0, colon);
        int port = colon < 0 ? 25565 : Integer.parseInt(target.substring(colon + 1));
        Socket socket = new Socket();
        socket.connect(new InetSocketAddress(host, port), 5000);
        socket.setSoTimeout(15000);
        DataOutputStream out = new DataOutputStream(socket.getOutputStream());
        DataInputStream in = new DataInputStream(socket.getInputStream());

        ByteArrayOutputStream hello = new ByteArrayOutputStream();
        varint(hello, PROTOCOL);
        string(hello, host);
        hello.write((port >> 8) & 0xFF);
        hello.write(port & 0xFF);
        varint(hello, 2);
        packet(out, 0x00, hello.toByteArray());

        ByteArrayOutputStream start = new ByteArrayOutputStream();
        string(start, name);
        start.write(uuid == null ? 0 : 1);
        if (uuid != null) {
            // The game gets it without dashes.
            String dashed = uuid.length() == 32
                ? uuid.replaceFirst("(.{8})(.{4})(.{4})(.{4})(.{12})", "$1-$2-$3-$4-$5") : uuid;
            UUID id = UUID.fromString(dashed);
            new DataOutputStream(start).writeLong(id.getMostSignificantBits());
            new DataOutputStream(start).writeLong(id.getLeastSignificantBits());
        }
        packet(out, 0x00, start.toByteArray());

        String site = null;
        while (true) {
            byte[] body = new byte[readVarint(in)];
            in.readFully(body);
            DataInputStream p = new DataInputStream(new java.io.ByteArrayInputStream(body));
            int id = readVarint(p);
            if (id == 0x00) throw new IOException("refusé : " + readString(p));
            if (id == 0x04) { // plugin request
                int message = readVarint(p);
                String channel = readString(p);
                byte[] data = p.readAllBytes();
                ByteArrayOutputStream answer = new ByteArrayOutputStream();
                varint(answer, message);
                boolean known = channel.equals(SITE_CHANNEL);
                answer.write(known ? 1 : 0);
                packet(out, 0x02, answer.toByteArray());
                if (known) site = new String(data, StandardCharsets.UTF_8);
            } else if (id == 0x02) { // login success
                break;
            } else {
                throw new IOException("paquet inattendu " + id);
            }
        }
        socket.setSoTimeout(0);
        System.out.println("connecté à " + target + " en tant que " + name);
        System.out.flush();
        if (token != null && site != null) present(site, token);
        return socket;
    }

    // What the server's mod does with the token: hands it to the website once.
    private static void present(String site, String token) {
        try {
            HttpURLConnection c = (HttpURLConnection) new URL(site + "/api/auth/jeu/presenter").openConnection();
            c.setConnectTimeout(5000);
            c.setReadTimeout(15000);
            c.setRequestMethod("POST");
            c.setDoOutput(true);
            c.setRequestProperty("Content-Type", "application/json");
            String body = "{\"jeton\":\"" + token.replace("\\", "\\\\").replace("\"", "\\\"") + "\"}";
            try (OutputStream o = c.getOutputStream()) {
                o.write(body.getBytes(StandardCharsets.UTF_8));
            }
            int status = c.getResponseCode();
            System.out.println(status == 200 ? "jeton accepté" : "jeton refusé (HTTP " + status + ")");
        } catch (IOException e) {
            System.out.println("site injoignable : " + e.getMessage());
        }
        System.out.flush();
    }

    private static void packet(DataOutputStream out, int id, byte[] payload) throws IOException {
        ByteArrayOutputStream body = new ByteArrayOutputStream();
        varint(body, id);
        body.write(payload);
        ByteArrayOutputStream whole = new ByteArrayOutputStream();
        varint(whole, body.size());
        body.writeTo(whole);
        out.write(whole.toByteArray());
        out.flush();
    }

    private static void varint(ByteArrayOutputStream out, int value) {
        do {
            int b = value & 0x7F;
            value >>>= 7;
            out.write(value != 0 ? b | 0x80 : b);
        } while (value != 0);
    }

    private static void string(ByteArrayOutputStream out, String s) {
        byte[] b = s.getBytes(StandardCharsets.UTF_8);
        varint(out, b.length);
        out.write(b, 0, b.length);
    }

    private static int readVarint(DataInputStream in) throws IOException {
        int value = 0;
        for (int i = 0; i < 5; ++i) {
            int b = in.readUnsignedByte();
            value |= (b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return value;
        }
        throw new IOException("varint trop long");
    }

    private static String readString(DataInputStream in) throws IOException {
        byte[] b = new byte[readVarint(in)];
        in.readFully(b);
        return new String(b, StandardCharsets.UTF_8);
    }

    private static String sha256(String text) throws Exception {
        byte[] d = MessageDigest.getInstance("SHA-256").digest(text.getBytes(StandardCharsets.UTF_8));
        StringBuilder sb = new StringBuilder();
        for (byte b : d) sb.append(String.format("%02x", b));
        return sb.toString();
    }
}
