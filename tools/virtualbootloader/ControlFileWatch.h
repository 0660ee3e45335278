#pragma once

#include <cstdint>
#include <optional>
#include <string>

/** Notices when a small text file changes, cheaply enough to be asked at every call of the
    library: a look is one stat, and the file is read only when the stat differs from the last
    one, or while the last read came so soon after the file's modification time that a write
    in the same tick of the file system's clock (which leaves time and size as they were)
    could still follow. */
class ControlFileWatch final
{
public:
    explicit ControlFileWatch (std::string pathToWatch);

    /** The file's text when it differs from what the last call returned (or at the first
        call); a missing file reads as empty. Empty when nothing changed. */
    [[nodiscard]] std::optional<std::string> poll();

    /** Whether poll would read the file: its look (one stat) differs from the last one, or
        the last read was too close to the file's modification time to trust. Changes nothing,
        so that many threads may ask at once while none polls. */
    [[nodiscard]] bool mayHaveChanged() const;

    [[nodiscard]] const std::string& getPath() const noexcept   { return path; }

private:
    struct Signature
    {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNs = 0;

        bool operator== (const Signature& other) const
        {
            return exists == other.exists && device == other.device && inode == other.inode && size == other.size
                   && modifiedNs == other.modifiedNs;
        }
    };

    [[nodiscard]] Signature look() const;
    [[nodiscard]] std::string readText() const;

    std::string path;
    Signature last;
    bool looked = false, racy = false;
    std::string text;
};
