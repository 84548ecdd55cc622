// The least any writer or verifier of this design can cost on a tree: the
// design's system calls per file and per folder, in the programs' order, and
// no hashing. The walk lists each folder through its parent (opendir's
// calls), passes over "." and "..", asks the status only of what the listing
// does not name a regular file, and enters a folder as soon as it meets it;
// each file is opened in its folder, read in chunks of 32768 bytes up to the
// read that finds the end (after a short chunk a read no larger than that
// chunk), and closed. The design learns a file's size from the listing; a
// POSIX listing has none, so the programs take the status of each open file
// (its kind and its size): --status makes that call too, and then every
// call per file and per folder is the programs'.
//
//     design_floor [--status] write TREE [OUTPUT]
//                                        lines of the manifest's shape, each
//                                        with a digest of zeros, written in
//                                        64 KiB pieces to OUTPUT (default
//                                        TREE.floor-manifest, beside the tree,
//                                        so the tree's own manifest stays)
//     design_floor [--status] verify TREE
//                                        TREE/mod.manifest read whole, then
//                                        the walk and the reads
//
// Exit status 0, or 1 with a message on the first failure: it measures, it
// does not report on a tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t chunkSize = 32768;
constexpr std::size_t writeSize = 65536;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "design_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// The manifest's lines, in whole pieces of 64 KiB as the writer's stream
// buffer sends them.
class Output {
public:
    explicit Output(int fd) : fd_(fd), buffer_(writeSize) {}

    void line(std::string_view path, std::uint64_t size) {
        static constexpr char digest[] = "0000000000000000000000000000000000000000000000000000000000000000";
        char number[24];
        const auto end = std::to_chars(number, number + sizeof number, size).ptr;
        put(path);
        put("\t");
        put(std::string_view(number, static_cast<std::size_t>(end - number)));
        put("\t");
        put(std::string_view(digest, 64));
        put("\r\n");
    }

    void close() {
        flush();
        if (::close(fd_) != 0) fail("close of the output");
    }

private:
    void put(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), writeSize - used_);
            std::memcpy(buffer_.data() + used_, bytes.data(), n);
            used_ += n;
            bytes.remove_prefix(n);
            if (used_ == writeSize) flush();
        }
    }

    void flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t wrote = ::write(fd_, buffer_.data() + done, used_ - done);
            if (wrote < 0) {
                if (errno == EINTR) continue;
                fail("write of the output");
            }
            done += static_cast<std::size_t>(wrote);
        }
        used_ = 0;
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

struct Identity {
    dev_t device;
    ino_t inode;
};

class Walk {
public:
    Walk(Output* output, bool status)
        : output_(output), status_(status), chunk_(chunkSize), spare_(chunkSize) {}

    void run(int root) {
        relative_.clear();
        list(root, ".", true);
    }

private:
    // Reads the open file to its end as the programs do, and closes it.
    std::uint64_t readThrough(int fd, const std::string& name) {
        std::uint64_t bytes = 0;
        std::size_t ask = chunkSize;
        for (;;) {
            // After a short chunk the read that looks for the end goes to the
            // other buffer, no larger than that chunk.
            std::vector<std::uint8_t>& into = ask == chunkSize ? chunk_ : spare_;
            const ssize_t got = ::read(fd, into.data(), ask);
            if (got < 0) {
                if (errno == EINTR) continue;
                fail("read of " + name);
            }
            if (got == 0) break;
            bytes += static_cast<std::uint64_t>(got);
            if (static_cast<std::size_t>(got) < ask || ask < chunkSize) ask = static_cast<std::size_t>(got);
        }
        if (::close(fd) != 0) fail("close of " + name);
        return bytes;
    }

    void file(int directory, const char* name) {
        const int fd = ::openat(directory, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) fail("open of " + relative_);
        if (status_) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) fail("status of " + relative_);
            if (!S_ISREG(st.st_mode)) {
                errno = EPERM;
                fail("open of " + relative_);
            }
        }
        // The size read, which is the listed one on a tree that stays as it is.
        const std::uint64_t size = readThrough(fd, relative_);
        if (output_ != nullptr) output_->line(relative_, size);
    }

    bool isOpen(const struct stat& target) {
        for (std::size_t i = 0; i < levels_.size(); ++i) {
            // Asked only when a link leads to a folder, as the walk does.
            if (!known_[i]) {
                struct stat st {};
                if (::fstat(levels_[i], &st) != 0) fail("status of a folder");
                ids_[i] = {st.st_dev, st.st_ino};
                known_[i] = true;
            }
            if (ids_[i].device == target.st_dev && ids_[i].inode == target.st_ino) return true;
        }
        return false;
    }

    void list(int parent, const char* name, bool top) {
        const int fd = ::openat(parent, name, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fail("open of the folder " + relative_);
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) fail("listing of " + relative_);
        levels_.push_back(fd);
        known_.push_back(false);
        ids_.push_back({});
        // Where this folder's entries begin in the relative path.
        const std::size_t base = relative_.size();
        for (;;) {
            errno = 0;
            const struct dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) fail("listing of " + relative_);
                break;
            }
            const char* found = entry->d_name;
            if (found[0] == '.' && (found[1] == '\0' || (found[1] == '.' && found[2] == '\0'))) continue;
            relative_.resize(base);
            if (!top) relative_.push_back('\\');
            relative_.append(found);
            // The programs leave these two out, but check them as every entry.
            const bool reserved = top && (relative_ == "mod.manifest" || relative_ == "mod.version");
            if (entry->d_type == DT_REG && !reserved) {
                file(fd, found);
                continue;
            }
            struct stat st {};
            if (::fstatat(fd, found, &st, AT_SYMLINK_NOFOLLOW) != 0) fail("status of " + relative_);
            if (S_ISLNK(st.st_mode)) {
                // Followed; a broken one is opened as it is, and that fails.
                struct stat target {};
                if (::fstatat(fd, found, &target, 0) == 0) {
                    st = target;
                } else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
                    fail("status of " + relative_);
                }
                if (S_ISDIR(st.st_mode) && isOpen(st)) continue;
            }
            if (S_ISDIR(st.st_mode)) {
                list(fd, found, false);
            } else if (!reserved) {
                file(fd, found);
            }
        }
        relative_.resize(base);
        levels_.pop_back();
        known_.pop_back();
        ids_.pop_back();
        ::closedir(dir);
    }

    Output* output_;
    bool status_;
    std::vector<std::uint8_t> chunk_;
    std::vector<std::uint8_t> spare_;
    std::string relative_;
    std::vector<int> levels_;
    std::vector<bool> known_;
    std::vector<Identity> ids_;
};

int openRoot(const std::string& tree) {
    const int root = ::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) fail("open of " + tree);
    struct stat st {};
    if (::fstatat(root, "mod.ini", &st, AT_SYMLINK_NOFOLLOW) != 0) fail("mod.ini in " + tree);
    return root;
}

// The manifest's bytes, read as every listed file is read.
std::string readManifest(int root) {
    const int fd = ::openat(root, "mod.manifest", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fail("open of mod.manifest");
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("status of mod.manifest");
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::vector<char> chunk(chunkSize);
    std::size_t ask = chunkSize;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), ask);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read of mod.manifest");
        }
        if (got == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < ask) ask = static_cast<std::size_t>(got);
    }
    if (::close(fd) != 0) fail("close of mod.manifest");
    return bytes;
}

int usage() {
    std::fprintf(stderr,
                 "usage: design_floor [--status] write TREE [OUTPUT]\n"
                 "       design_floor [--status] verify TREE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool status = argc > 1 && std::strcmp(argv[1], "--status") == 0;
    if (status) {
        --argc;
        ++argv;
    }
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    std::string tree = argv[2];
    while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
    if (mode == "write" && argc <= 4) {
        const std::string output = argc == 4 ? argv[3] : tree + ".floor-manifest";
        const int root = openRoot(tree);
        // As the writer opens its manifest: no link followed, nothing
        // blocking, emptied only once known to be a regular file.
        const int fd =
            ::open(output.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) fail("open of " + output);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fail("status of " + output);
        if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) fail("truncation of " + output);
        Output lines(fd);
        Walk walk(&lines, status);
        walk.run(root);
        lines.close();
        ::close(root);
        return 0;
    }
    if (mode == "verify" && argc == 3) {
        struct stat st {};
        if (::stat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("status of " + tree);
        const int root = openRoot(tree);
        const std::string manifest = readManifest(root);
        Walk walk(nullptr, status);
        walk.run(root);
        ::close(root);
        // Held to the end, as the verifier holds its list.
        return 0;
    }
    return usage();
}
