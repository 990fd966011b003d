package com.talun.pelmor.claves;

/**
 * DES of the cipher library for Java callers, through the native library kryptaj. Loading
 * this class loads the library.
 *
 * <p>Deployment: put {@code kryptaj.jar} on the class path and name the folder of
 * {@code libkryptaj.so} with {@code -Djava.library.path}. {@code libkryptaj.so} looks for
 * {@code libzifrakit.so} in its own folder first, then where the system loader looks, so the
 * jar and both libraries copied into one folder work with
 * {@code java -Djava.library.path=FOLDER -cp FOLDER/kryptaj.jar:...} and nothing else. On
 * Windows, {@code kryptaj.dll} needs {@code zifrakit.dll} beside it or on {@code PATH}.
 */
public final class Kryptaj {
    static {
        System.loadLibrary("kryptaj");
    }

    /** The most bytes {@code texto} may hold. */
    public static final int MAX_TEXTO = 511;

    /**
     * One DES operation of the cipher library, chosen by {@code opera}.
     *
     * <table>
     * <caption>Operation codes</caption>
     * <tr><th>opera</th><th>operation</th><th>{@code texto}</th><th>result</th></tr>
     * <tr><td>0</td><td>encipher one block</td><td>8 bytes</td><td>raw ciphertext</td></tr>
     * <tr><td>1</td><td>encipher one block</td><td>8 bytes</td>
     *     <td>12 printable characters</td></tr>
     * <tr><td>2</td><td>decipher one block</td><td>8 bytes of ciphertext</td>
     *     <td>raw plaintext</td></tr>
     * <tr><td>3</td><td>decipher one printable block</td>
     *     <td>the 12 characters code 1 gave</td><td>raw plaintext</td></tr>
     * <tr><td>4</td><td>encipher, then XOR with the input block</td><td>8 bytes</td>
     *     <td>raw bytes</td></tr>
     * <tr><td>5</td><td>as code 4</td><td>8 bytes</td><td>12 printable characters</td></tr>
     * <tr><td>6</td><td>CBC-MAC (zero initial value) over the whole 8-byte blocks of the text
     *     </td><td>text up to its first zero byte</td><td>raw MAC</td></tr>
     * <tr><td>7</td><td>as code 6</td><td>text up to its first zero byte</td>
     *     <td>12 printable characters</td></tr>
     * <tr><td>8 and above</td><td>none</td><td>not read</td><td>"ERROR--PARAM"</td></tr>
     * <tr><td>below 0</td><td>as code 0</td><td>8 bytes</td><td>raw ciphertext</td></tr>
     * </table>
     *
     * <p>Only the low 16 bits of {@code opera}, {@code shkey} and {@code numbl} count, read as
     * a signed number (65536 is code 0).
     *
     * <p>Results: one character per result byte, of the same value (0 to 255), up to the first
     * zero byte; {@code (byte) s.charAt(i)} gives the bytes back. A raw result is 8 bytes, so a
     * zero byte among them shortens the string (and the 8 bytes cannot all be recovered); a
     * printable result is always 12 characters from {@code ' '} (32) to {@code 'O'} (79), three
     * per 16 bits of the 64-bit block, so it survives any text channel. The MAC of a text with
     * no whole block (fewer than 8 bytes before its first zero) is 8 zero bytes: an empty
     * string for both codes. Bytes after the last whole block are not authenticated, and the
     * text is not padded: pad it yourself when they matter.
     *
     * <p>Calls are serialised: the library keeps its result in one place per process.
     *
     * @param texto the input: for codes 0, 1, 2, 4 and 5 its first 8 bytes, for code 3 its
     *     first 12 characters, zeros read past its end; for codes 6 and 7 the text up to its
     *     first zero byte. At most {@link #MAX_TEXTO} bytes. Never changed.
     * @param clave the DES key: the first 8 bytes of the string in modified UTF-8 (a character
     *     below 128 is one byte, others two or three), zeros past its end. Parity bits are
     *     ignored. Never changed.
     * @param opera the operation code, 0 to 7, from the table above
     * @param shkey 2 shifts every key byte left by one bit before use, so that the 7 low bits
     *     of each byte are the ones that count (the top bit is lost); any other value uses the
     *     key as it is, whose lowest bit of each byte DES ignores
     * @param numbl not used (the MAC's block count comes from the text); pass 0
     * @return the result as described above, or "ERROR--PARAM" for a code above 7
     * @throws NullPointerException when {@code texto} or {@code clave} is null
     * @throws IllegalArgumentException when {@code texto} has more than {@link #MAX_TEXTO} bytes
     */
    public static synchronized native String zkdes(byte[] texto, String clave, int opera,
                                                   int shkey, int numbl);
}
