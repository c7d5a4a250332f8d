// The chunk reader of zavtest: whole chunks in order, from a mapped file (across the windows it
// maps), from a file read from an odd offset and from a pipe, and the bytes left over.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/zavtest/ChunkReader.h"

namespace {

constexpr size_t kChunk = 8192;
constexpr size_t kWindow = 2 * kChunk;  // a window boundary after every second chunk

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// Every chunk the reader gives, appended, and what it says at the end.
struct SRead {
    std::vector<uint8_t> chunks;
    size_t leftOver = 0;
    bool mapped = false;
    std::string error;
};

SRead ReadAll(int fd) {
    CChunkReader reader(fd, kChunk, kWindow);
    SRead r;
    while (const uint32_t* chunk = reader.Next()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(chunk);
        r.chunks.insert(r.chunks.end(), bytes, bytes + kChunk);
    }
    r.leftOver = reader.LeftOver();
    r.mapped = reader.Mapped();
    r.error = reader.Error();
    return r;
}

class CTempFile {
  public:
    explicit CTempFile(const std::vector<uint8_t>& bytes) {
        char path[] = "/tmp/zav-chunk-reader-XXXXXX";
        m_fd = mkstemp(path);
        m_path = path;
        EXPECT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        lseek(m_fd, 0, SEEK_SET);
    }
    ~CTempFile() {
        close(m_fd);
        unlink(m_path.c_str());
    }
    int Fd() const { return m_fd; }

  private:
    int m_fd = -1;
    std::string m_path;
};

TEST(ChunkReaderTest, MappedFilesGiveEveryWholeChunkAcrossWindows) {
    struct SCase {
        size_t bytes;
        size_t chunks;
    };
    const SCase cases[] = {{0, 0},
                           {100, 0},
                           {kChunk, 1},
                           {3 * kChunk, 3},
                           {5 * kChunk + 123, 5},
                           {4 * kChunk + kChunk - 1, 4}};
    for (const SCase& c : cases) {
        const std::vector<uint8_t> bytes = Bytes(c.bytes);
        const CTempFile file(bytes);
        const SRead r = ReadAll(file.Fd());
        EXPECT_EQ(r.mapped, c.bytes >= kChunk) << c.bytes;  // a shorter file is read
        EXPECT_EQ(r.error, "") << c.bytes;
        ASSERT_EQ(r.chunks.size(), c.chunks * kChunk) << c.bytes;
        EXPECT_TRUE(std::equal(r.chunks.begin(), r.chunks.end(), bytes.begin())) << c.bytes;
        EXPECT_EQ(r.leftOver, c.bytes - c.chunks * kChunk) << c.bytes;
    }
}

TEST(ChunkReaderTest, AFileReadFromAnOddOffsetIsReadFromThere) {
    const std::vector<uint8_t> bytes = Bytes(3 * kChunk + 500);
    const CTempFile file(bytes);
    lseek(file.Fd(), 100, SEEK_SET);
    const SRead r = ReadAll(file.Fd());
    EXPECT_FALSE(r.mapped);
    ASSERT_EQ(r.chunks.size(), 3 * kChunk);
    EXPECT_TRUE(std::equal(r.chunks.begin(), r.chunks.end(), bytes.begin() + 100));
    EXPECT_EQ(r.leftOver, 400u);
}

TEST(ChunkReaderTest, APipeInSmallPiecesGivesTheSameChunks) {
    const std::vector<uint8_t> bytes = Bytes(20 * kChunk + 7);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        // Pieces that never match the chunks or the buffer.
        for (size_t at = 0; at < bytes.size(); at += 3001) {
            const size_t n = std::min<size_t>(3001, bytes.size() - at);
            EXPECT_EQ(write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
        }
        close(fds[1]);
    });
    const SRead r = ReadAll(fds[0]);
    writer.join();
    close(fds[0]);
    EXPECT_FALSE(r.mapped);
    ASSERT_EQ(r.chunks.size(), 20 * kChunk);
    EXPECT_TRUE(std::equal(r.chunks.begin(), r.chunks.end(), bytes.begin()));
    EXPECT_EQ(r.leftOver, 7u);
}

TEST(ChunkReaderTest, AReadErrorIsReported) {
    // A directory opens but cannot be read.
    const int fd = open("/tmp", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const SRead r = ReadAll(fd);
    close(fd);
    EXPECT_TRUE(r.chunks.empty());
    EXPECT_EQ(r.error, std::strerror(EISDIR));
}

// A stop ends Next even while it waits on a pipe that delivers nothing, and a limit ends the
// input within a chunk without reading beyond it.
TEST(ChunkReaderTest, AStopEndsAWaitAndALimitEndsTheInput) {
    int data[2];
    int stop[2];
    ASSERT_EQ(pipe(data), 0);
    ASSERT_EQ(pipe(stop), 0);
    {
        CChunkReader reader(data[0], kChunk, kWindow);
        reader.SetStopFd(stop[0]);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(write(stop[1], "s", 1), 1);
        });
        EXPECT_EQ(reader.Next(), nullptr);
        stopper.join();
        EXPECT_TRUE(reader.Stopped());
        EXPECT_EQ(reader.Error(), "");
    }
    {
        const std::vector<uint8_t> bytes = Bytes(3 * kChunk);
        ASSERT_EQ(write(data[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        CChunkReader reader(data[0], kChunk, kWindow);
        reader.SetLimit(kChunk + 10);
        EXPECT_NE(reader.Next(), nullptr);
        EXPECT_EQ(reader.Next(), nullptr);
        EXPECT_FALSE(reader.Stopped());
        EXPECT_EQ(reader.LeftOver(), 10u);
        // The rest of the pipe is still there for another reader.
        std::vector<uint8_t> rest(bytes.size());
        EXPECT_EQ(read(data[0], rest.data(), rest.size()), static_cast<ssize_t>(2 * kChunk - 10));
    }
    for (const int fd : {data[0], data[1], stop[0], stop[1]}) {
        close(fd);
    }
}

}  // namespace
