// Thin helpers over POSIX files. Every failure throws a DoorFailure with its failure number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brtr {

// The directory the door's relative file names are taken from (its working directory).
class WorkDir {
 public:
  explicit WorkDir(const std::string& path = ".");
  // A directory named relative to another one (an absolute path is taken as it is).
  WorkDir(const WorkDir& base, const std::string& path);
  ~WorkDir();
  WorkDir(WorkDir&& other) noexcept;
  WorkDir& operator=(WorkDir&& other) noexcept;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  int fd() const { return fd_; }
  // Takes over a descriptor of a directory (one opened with O_PATH serves too).
  static WorkDir Adopt(int fd);

 private:
  struct Adopted {};
  WorkDir(int fd, Adopted) : fd_(fd) {}
  int fd_;
};

// Where a path leads once its symbolic links are followed, in its directories and at its end:
// the directory of the file itself and the file's name there. A path to no file yet (also a
// link to none) leads to where the file would be created. A link is followed only when it was
// made by root, by the door's own user or by the owner of the directory that holds it, as the
// kernel's protected links do in shared directories: a link planted by another user of a
// shared directory is refused (failure 70), so it can never make the door reach a file of
// someone else's. Each step opens the entry it looks at and reads the link it opened, so a
// link swapped in while the path is followed is never taken for the one that was checked.
struct FileSite {
  WorkDir dir;
  std::string name;
};
FileSite FollowLinks(const WorkDir& dir, const std::string& path);

// Fails with a bad file name (64) when the site holds anything but a regular file (a
// directory, a FIFO, a device), and with 70 for a link put there since the site was found; no
// file there yet passes. For a file of records, before any work file or lock file is made
// beside it: beside a link to /dev/zero is /dev.
void RequireRegularFile(const FileSite& site);

// An open file, closed when it goes out of scope. Descriptors are close-on-exec.
class File {
 public:
  // A file created by any mode gets 0666 less the umask, as every Unix tool creates it.
  enum class Mode {
    kRead,        // existing file, read only
    kReadWrite,   // read and write, created empty when missing
    kTruncate,    // write only, created or emptied
    kAppend,      // write at the end, created when missing; never waits (a FIFO nobody reads
                  // fails at once)
    kWrite,       // write only, created when missing, its contents kept; the open never waits
                  // for a FIFO's reader (a FIFO nobody reads fails at once)
    kCreateNew,   // write only, a new file: fails when the name is taken, also by a link
    kReadInput,   // an input file of the BBS's, read only: nothing but a regular file (a FIFO
                  // or a device would block or never end), else a bad file name (64)
    kRecords,     // a file of records, read and written, created empty when missing: nothing
                  // but a regular file, else a bad file name (64), as kReadInput
  };
  // Whether a symbolic link at the path itself is followed or refused (failure 75).
  enum class Links { kFollow, kRefuse };
  File(const WorkDir& dir, const std::string& path, Mode mode, Links links = Links::kFollow);
  // The file at a site FollowLinks found, in a directory other users may write. A link put at
  // the site's name since is refused (70): the file opened is the one that was checked. A
  // regular file the door writes in place (kWrite, kAppend, kRecords) must be the directory's
  // own: one name only (a hard link to a file elsewhere is refused, 70), and its owner the
  // door's user, root or the directory's owner, or its group the directory's group (the
  // group that shares the directory).
  File(const FileSite& site, Mode mode);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&&) = delete;
  File(const File&) = delete;

  std::uint64_t Size() const;
  std::string ReadAt(std::uint64_t offset, std::size_t length) const;  // short at the end
  // Reads into `data`, reusing the caller's buffer; gives the bytes read, short at the end only.
  std::size_t ReadAt(std::uint64_t offset, char* data, std::size_t length) const;
  std::string ReadAll() const;
  void WriteAt(std::uint64_t offset, std::string_view data);
  void Append(std::string_view data);
  // Cuts the file to `length` bytes (or fills it up to them with zero bytes).
  void Truncate(std::uint64_t length);
  void Sync();
  // Writes `data` at `offset` and flushes it to disk. When either fails (a full disk, a
  // termination), the file is cut back to `old_length` before the failure goes on, so no piece
  // of what was written stays; a cut that fails too leaves the piece, for the caller's next
  // change to settle.
  void WriteSyncedOrCutBack(std::uint64_t offset, std::string_view data, std::uint64_t old_length);
  void Close();

 private:
  friend class ReplacementFile;
  friend class RewrittenFile;
  std::string path_;  // as the door named it, for the sysop's log
  int fd_;
};

// The first `max_lines` lines of an input file (kReadInput), without their line ends: CR LF and
// LF both end a line, and a last line without a line end still counts. Nothing after them is
// read, however large the file.
std::vector<std::string> ReadTextLines(const WorkDir& dir, const std::string& path, std::size_t max_lines);

// A file's new contents, written to the work file `work_name` beside it and put in place in
// one step by Commit: flushed to disk, given the old file's owner, group and mode, then renamed
// over it, so a crash leaves either the old or the new file. The caller holds the lock that
// guards `work_name`, so a work file found under that name belongs to a door that was killed:
// it is removed, and the new one is made afresh (never through a link put in its place).
// Without a Commit (a failed write, a full disk) the work file is removed and the old file
// stays.
class ReplacementFile {
 public:
  ReplacementFile(const WorkDir& dir, const std::string& path, const std::string& work_name);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Small pieces are gathered and written out in large ones; a large piece goes out as it is.
  void Append(std::string_view data);
  // Bytes `offset` to `offset + length - 1` of `from`, copied by the kernel where it can.
  void AppendCopy(const File& from, std::uint64_t offset, std::uint64_t length);
  void Commit();

 private:
  std::string buffer_;
  const WorkDir& dir_;
  std::string path_;
  std::string work_name_;
  File work_;
  bool committed_ = false;
};

// A file written where it is, for a reader that keeps its own name for it (a BBS showing a
// bulletin): the file the path leads to, through the links FollowLinks trusts, is the one
// that changes, keeping its owner and mode, and it is created (the umask deciding its mode)
// when missing. Only the file itself has to be writable, not its directory; a hard link or a
// file of a stranger's is refused as File(FileSite) refuses it. The constructor opens it, so a
// path that cannot be written fails before anything changes.
//
// A regular file is rewritten under an exclusive POSIX record lock on the file itself, so two
// writers never mix their bytes (and a reader that takes a read lock sees it whole). The new
// contents may come in pieces (Begin, Append..., Finish), so a file of any size is written
// holding about one piece of it: Begin takes the lock; the file is emptied when the first
// gathered piece goes out, and the disk is set writing each piece as it goes out; Finish writes
// the rest, flushes it to disk and lets the lock go. A write that fails (a full disk), or a
// rewrite left unfinished once anything went out, leaves the file empty, not torn; one left
// before anything went out leaves the old contents whole. A
// file that is no regular one (a device such as /dev/null) takes the bytes as they come, with
// no lock and nothing emptied, as a lock on a device is shared with every program on the system.
class RewrittenFile {
 public:
  // Appended bytes are gathered and go out in pieces of about this size.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  RewrittenFile(const WorkDir& dir, const std::string& path);
  ~RewrittenFile();
  RewrittenFile(const RewrittenFile&) = delete;
  RewrittenFile& operator=(const RewrittenFile&) = delete;
  // Makes `contents` the whole file: Begin, Append and Finish in one.
  void Write(std::string_view contents);
  void Begin();
  void Append(std::string_view piece);
  // A piece the caller built whole (of about kPieceBytes) goes out as it is, after what was
  // gathered, rather than copied first.
  void AppendWhole(std::string_view piece);
  void Finish();
  // Whether both name the same file (two paths that lead to one bulletin).
  bool SameFileAs(const RewrittenFile& other) const;

 private:
  void WriteGathered();
  // Bytes go out at the end of what the rewrite has written; the first of a regular file
  // empties it first.
  void WriteOut(std::string_view bytes);
  // A rewrite cut short: an empty file rather than a torn one, and the space given back.
  void Abandon();

  File file_;
  bool regular_ = false;
  unsigned long long device_ = 0, inode_ = 0;
  bool begun_ = false;
  bool emptied_ = false;
  std::uint64_t written_ = 0;
  std::string gathered_;
};

// Removes the name `name` from `dir` (a link there is removed, never followed), if it is there;
// for a work file a killed door left, under the lock that guards it. Never fails.
void RemoveLeftover(const WorkDir& dir, const std::string& name);

// Moves `from` over `to` in one step and flushes the directory entry to disk.
void RenameFile(const WorkDir& dir, const std::string& from, const std::string& to);

// The names in directory `dir` (without "." and ".."), in no particular order, read in one
// pass; a directory that cannot be read fails with its failure number.
std::vector<std::string> DirectoryNames(const WorkDir& dir);

// Gives the file `from` in `dir` the second name `to` there, flushed to disk, unless `to` is
// taken (also by a link): then false and nothing changes. A new name appears whole in one step.
bool LinkNewName(const WorkDir& dir, const std::string& from, const std::string& to);

// Moves the file `from` in `dir` to the name `to` there in one step, unless `to` is taken (also
// by a link): then false and nothing changes. A crash leaves the file under one name or the
// other, never under neither; the directory is not flushed, so after a crash it may be under
// the old one. Where the file system cannot refuse a taken name in a rename (NFS), it is a
// LinkNewName and a removal of `from`.
bool MoveToNewName(const WorkDir& dir, const std::string& from, const std::string& to);

// Fails unless the name in `dir` holds nothing or a regular file (a link counts as nothing,
// since a rename over the name replaces the link itself): 75 for a directory, 64 for a FIFO,
// a device or a socket. For a file that is only ever replaced whole by a rename.
void RequireNothingOrRegularFile(const WorkDir& dir, const std::string& name);

// An exclusive POSIX record lock on a lock file, held while it is in scope. Several door
// processes on one directory (also over a network file system) take turns through it. The
// lock file is never opened through a link (failure 75), and must be a regular file: a FIFO
// or a device there is refused (64) without waiting.
class FileLock {
 public:
  FileLock(const WorkDir& dir, const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace brtr
