#pragma once

#include <string>

/** What is wrong with a firmware image, and where: the first bad line only. */
struct FirmwareImageProblem
{
    int lineNumber = 0;     // 1-based; 0 when the image is fine
    std::string lineText;   // the line as it stands, without its line end, printable
    std::string reason;

    [[nodiscard]] bool found() const noexcept { return lineNumber > 0; }
};

/** Checks an Intel HEX image before it is embedded, reading it with the program's own
    reader: every line a well-formed record with a correct checksum and a known record type,
    the end-of-file record last and only last, and every program frame the program will cut
    from it short enough for one report. Lines may end in CR LF, LF or CR; empty lines after
    the last record are not part of the image. Never throws; returns the first problem found,
    or one whose found() is false.
*/
[[nodiscard]] FirmwareImageProblem checkFirmwareImage (const std::string& image);

/** The one-line message the build prints for a problem, naming the file and the line. */
[[nodiscard]] std::string describeProblem (const std::string& fileName, const FirmwareImageProblem& problem);
