// tolvek-embed: writes a C++ source that carries files as byte arrays.
//
//   tolvek-embed OUTPUT.cpp FUNCTION (brotli|raw) KEY=PATH...
//
// The source defines `std::span<const tolvek::EmbeddedFile> tolvek::FUNCTION()` with one entry
// per KEY=PATH, in the order given; "brotli" stores each file compressed at the highest quality.

#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps the bytes exactly as stored. False means the file could not be opened or the
// stream broke while reading.
bool read_whole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The buffer is first sized for the worst case, since the one-shot encoder cannot grow it. `size`
// goes in as the capacity and comes back as the length used, to which the buffer is then cut.
bool compress(const std::string& in, std::string& out) {
    out.resize(BrotliEncoderMaxCompressedSize(in.size()));
    size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                              in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE)
        return false;
    out.resize(size);
    return true;
}

// Writes the bytes as decimal numbers, 24 to a line.
void write_array(std::ostream& out, const std::string& name, const std::string& bytes) {
    // An empty file still gets one byte so that the array is legal; the span leaves it out.
    out << "alignas(16) const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0)
            out << "\n    ";
        // The inner cast matters where char is signed: the byte 0xFF would otherwise be -1 and
        // print as 4294967295 instead of 255. The outer one makes the stream print a number, not a
        // character.
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    if (bytes.empty())
        out << "0";
    out << "\n};\n";
}

// The key as a C++ string literal.
std::string literal(const std::string& text) {
    // Quotes and backslashes are escaped, so the key a"b is written as "a\"b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

// Collects the whole source in memory and touches the output only at the end, so a bad argument or
// unreadable input leaves an earlier output as it was. Exit code 2 means wrong arguments, 1 a
// failure to read, compress or write.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: tolvek-embed OUTPUT.cpp FUNCTION (brotli|raw) KEY=PATH...\n";
        return 2;
    }
    const std::string output = argv[1];
    const std::string function = argv[2];
    const std::string mode = argv[3];
    if (mode != "brotli" && mode != "raw") {
        std::cerr << "tolvek-embed: unknown mode " << mode << '\n';
        return 2;
    }
    std::ostringstream source;
    source << "// Made by tolvek-embed at build time.\n#include \"shell/embedded_file.h\"\n\n"
           << "namespace {\n";
    // Parallel lists: entry i describes the array file_i, which the table below relies on.
    std::vector<std::string> keys;
    std::vector<std::size_t> sizes;
    for (int i = 4; i < argc; ++i) {
        const std::string spec = argv[i];
        // Split at the first "=", so a path may contain one but a key may not: a=b=c gives the key
        // "a" and the path "b=c". An empty key is refused.
        const std::size_t equals = spec.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::cerr << "tolvek-embed: expected KEY=PATH, got " << spec << '\n';
            return 2;
        }
        std::string bytes;
        if (!read_whole(spec.substr(equals + 1), bytes)) {
            std::cerr << "tolvek-embed: cannot read " << spec.substr(equals + 1) << '\n';
            return 1;
        }
        if (mode == "brotli") {
            std::string packed;
            if (!compress(bytes, packed)) {
                std::cerr << "tolvek-embed: cannot compress " << spec.substr(equals + 1) << '\n';
                return 1;
            }
            bytes = std::move(packed);
        }
        // The name uses the count before this key is added, so the first array is file_0.
        write_array(source, "file_" + std::to_string(keys.size()), bytes);
        keys.push_back(spec.substr(0, equals));
        // The stored length, after any compression. An empty file in raw mode records 0 although
        // its array holds one byte.
        sizes.push_back(bytes.size());
    }
    source << "\nconst tolvek::EmbeddedFile files[] = {\n";
    for (std::size_t i = 0; i < keys.size(); ++i)
        source << "    {" << literal(keys[i]) << ", {file_" << i << ", " << sizes[i] << "}},\n";
    // With no files the table still needs an entry, because C++ allows no array of size zero. The
    // span written below has length 0 and leaves it out.
    if (keys.empty())
        source << "    {\"\", {}},\n";
    source << "};\n\n} // namespace\n\nstd::span<const tolvek::EmbeddedFile> tolvek::" << function
           << "() {\n    return std::span(files, " << keys.size() << ");\n}\n";

    // Written through a sibling so that a failed run never leaves half a source behind.
    const std::string temporary = output + ".tmp";
    {
        // The inner block closes the stream before the rename. The flush brings out write errors,
        // such as a full disk, while the old output is still in place.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << source.str();
        if (!out.flush()) {
            std::cerr << "tolvek-embed: cannot write " << temporary << '\n';
            return 1;
        }
    }
    // The temporary file sits beside the output, so the rename stays within one folder and, on
    // POSIX systems, replaces an existing output in one step.
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::cerr << "tolvek-embed: cannot rename " << temporary << '\n';
        return 1;
    }
    return 0;
}
