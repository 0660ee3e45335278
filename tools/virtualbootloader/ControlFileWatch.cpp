#include "ControlFileWatch.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <utility>

namespace
{
    // How far a file's modification time may lag behind the moment of the write: a tick of
    // the kernel's coarse clock on Linux (at most 10 ms), whole seconds on Windows.
   #if defined (_WIN32)
    constexpr std::int64_t timeGrainNs = 2'000'000'000;
   #else
    constexpr std::int64_t timeGrainNs = 50'000'000;
   #endif

    // A control file holds a line per unit; anything much longer is not one.
    constexpr std::streamsize maxTextBytes = 1 << 20;

    std::int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    }
}

ControlFileWatch::ControlFileWatch (std::string pathToWatch)
    : path (std::move (pathToWatch))
{
}

ControlFileWatch::Signature ControlFileWatch::look() const
{
    Signature s;

   #if defined (_WIN32)
    struct _stat64 info {};

    if (_stat64 (path.c_str(), &info) != 0)
        return s;

    s.modifiedNs = static_cast<std::int64_t> (info.st_mtime) * 1'000'000'000;
   #else
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0)
        return s;

    s.modifiedNs = static_cast<std::int64_t> (info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
   #endif

    s.exists = true;
    s.device = static_cast<std::uint64_t> (info.st_dev);
    s.inode = static_cast<std::uint64_t> (info.st_ino);
    s.size = static_cast<std::uint64_t> (info.st_size);
    return s;
}

// Read in small pieces: the file is read at every look for a while after each change (on
// many threads of a station), and a buffer of the largest size would be a megabyte each time.
std::string ControlFileWatch::readText() const
{
    std::ifstream in (path, std::ios::binary);
    std::string content;
    char piece[4096];

    while (in && (std::streamsize) content.size() < maxTextBytes)
    {
        in.read (piece, (std::streamsize) std::min<std::size_t> (sizeof (piece), (std::size_t) maxTextBytes - content.size()));
        content.append (piece, static_cast<std::size_t> (in.gcount()));
    }

    return content;
}

bool ControlFileWatch::mayHaveChanged() const
{
    return ! looked || racy || ! (look() == last);
}

std::optional<std::string> ControlFileWatch::poll()
{
    const auto now = look();

    if (looked && now == last && ! racy)
        return std::nullopt;

    const auto readAt = nowNs();
    auto current = now.exists ? readText() : std::string();
    racy = now.exists && readAt - now.modifiedNs < timeGrainNs;
    last = now;

    if (looked && current == text)
        return std::nullopt;

    looked = true;
    text = std::move (current);
    return text;
}
