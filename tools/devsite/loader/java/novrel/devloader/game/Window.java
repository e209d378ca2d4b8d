package novrel.devloader.game;

import java.awt.BorderLayout;
import java.awt.Frame;
import java.awt.GraphicsEnvironment;
import java.awt.Label;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;

/**
 * Where there is a screen (the demo), a small window stands for the game's:
 * closing it ends the game with code 0. Headless runs (the tests) have none.
 */
final class Window {
    private Window() {}

    static void open(String player) {
        if (GraphicsEnvironment.isHeadless()) return;
        try {
            Frame frame = new Frame("NOVREL — jeu de test");
            frame.add(new Label("  Jeu de test lancé pour " + player + ". Ferme cette fenêtre pour quitter le jeu."),
                      BorderLayout.CENTER);
            frame.setSize(520, 120);
            frame.addWindowListener(new WindowAdapter() {
                @Override
                public void windowClosing(WindowEvent e) {
                    System.out.println("fenêtre du jeu fermée");
                    System.out.flush();
                    System.exit(0);
                }
            });
            frame.setVisible(true);
        } catch (Throwable t) {
            // No usable display after all: the game goes on without a window.
            System.out.println("pas de fenêtre : " + t);
        }
    }
}
