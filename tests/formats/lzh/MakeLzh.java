// Writes an LZH archive with the jLHA library, for the LZH tests:
//   java -cp jlha.jar:DIR MakeLzh ARCHIVE METHOD LEVEL FILE...
// Each FILE becomes a member under its base name, compressed with METHOD
// (such as -lh5-) in a header of LEVEL (0, 1 or 2).
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;

public class MakeLzh {
    public static void main(String[] args) throws Exception {
        try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(args[0]))) {
            for (int i = 3; i < args.length; ++i) {
                Path file = Paths.get(args[i]);
                byte[] data = Files.readAllBytes(file);
                LhaHeader header = new LhaHeader(file.getFileName().toString());
                header.setCompressMethod(args[1]);
                header.setHeaderLevel(Integer.parseInt(args[2]));
                header.setOriginalSize(data.length);
                out.putNextEntry(header);
                out.write(data);
                out.closeEntry();
            }
        }
    }
}
