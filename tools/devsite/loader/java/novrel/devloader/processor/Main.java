package novrel.devloader.processor;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import novrel.devloader.lib.Options;

/**
 * The loader's one processor: copies its input and appends the side it ran
 * for. It checks the built-in paths it is given, so a wrong substitution
 * fails the install instead of passing unnoticed.
 */
public final class Main {
    public static void main(String[] args) throws Exception {
        Map<String, String> o = Options.parse(args);
        String side = Options.require(o, "--side");
        for (String file : new String[] {"--minecraft", "--installer"}) {
            if (!Files.isRegularFile(Path.of(Options.require(o, file)))) fail(file + " is not a file");
        }
        for (String dir : new String[] {"--root", "--libraries"}) {
            if (!Files.isDirectory(Path.of(Options.require(o, dir)))) fail(dir + " is not a folder");
        }
        byte[] input = Files.readAllBytes(Path.of(Options.require(o, "--input")));
        byte[] tail = ("side=" + side + "\n").getBytes("UTF-8");
        byte[] out = new byte[input.length + tail.length];
        System.arraycopy(input, 0, out, 0, input.length);
        System.arraycopy(tail, 0, out, input.length, tail.length);
        Path output = Path.of(Options.require(o, "--output"));
        Files.createDirectories(output.getParent());
        Files.write(output, out);
        System.out.println("patched " + output);
    }

    private static void fail(String why) {
        System.err.println(why);
        System.exit(3);
    }
}
