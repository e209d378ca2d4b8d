package novrel.devloader.lib;

import java.util.HashMap;
import java.util.Map;

/** "--name value" pairs; a processor's classpath library, so the installer must put it there. */
public final class Options {
    private Options() {}

    public static Map<String, String> parse(String[] args) {
        Map<String, String> out = new HashMap<>();
        for (int i = 0; i + 1 < args.length; i += 2) {
            if (!args[i].startsWith("--")) throw new IllegalArgumentException("unexpected " + args[i]);
            out.put(args[i], args[i + 1]);
        }
        return out;
    }

    public static String require(Map<String, String> options, String name) {
        String value = options.get(name);
        if (value == null) throw new IllegalArgumentException("missing " + name);
        return value;
    }
}
