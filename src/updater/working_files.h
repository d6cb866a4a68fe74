#pragma once
// What one update keeps in the working directory while it runs: the
// downloaded archive and the folder it is extracted into. The installation
// deletes both once the release is in place.

/// The release archive as the download writes it.
inline constexpr const char* kArchiveFile = "master.zip";

/// The folder the archive is extracted into.
inline constexpr const char* kExtractFolder = "update_temp";

/// The release's own folder inside the extraction folder.
inline constexpr const char* kReleaseFolder = "update_temp/velmora_release";
