// GIO first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "shell/file_transfer.h"

#include "catalog/codec.h"
#include "shell/native_path.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {
namespace {

std::string Cp1251(const QString& text) { return ToCp1251(text).value_or(std::string()); }

// The Russian reason for a GIO error (or an errno taken through g_io_error_from_errno).
std::string Reason(int code, const char* systemText)
{
    switch (code) {
    case G_IO_ERROR_NOT_FOUND: return Cp1251(QStringLiteral("файл не найден"));
    case G_IO_ERROR_EXISTS: return Cp1251(QStringLiteral("в папке назначения уже есть файл с этим именем"));
    case G_IO_ERROR_IS_DIRECTORY:
    case G_IO_ERROR_WOULD_RECURSE: return Cp1251(QStringLiteral("на месте файла папка"));
    case G_IO_ERROR_NOT_REGULAR_FILE: return Cp1251(QStringLiteral("это не обычный файл"));
    case G_IO_ERROR_NOT_DIRECTORY: return Cp1251(QStringLiteral("путь ведёт не в папку"));
    case G_IO_ERROR_FILENAME_TOO_LONG: return Cp1251(QStringLiteral("слишком длинное имя"));
    case G_IO_ERROR_INVALID_FILENAME: return Cp1251(QStringLiteral("недопустимое имя файла"));
    case G_IO_ERROR_NO_SPACE: return Cp1251(QStringLiteral("на диске нет места"));
    case G_IO_ERROR_PERMISSION_DENIED: return Cp1251(QStringLiteral("нет доступа"));
    case G_IO_ERROR_READ_ONLY: return Cp1251(QStringLiteral("диск доступен только для чтения"));
    case G_IO_ERROR_BUSY: return Cp1251(QStringLiteral("файл занят"));
    case G_IO_ERROR_NOT_SUPPORTED: return Cp1251(QStringLiteral("файловая система этого не поддерживает"));
    case G_IO_ERROR_CANCELLED: return Cp1251(QStringLiteral("отменено"));
    default:
        return Cp1251(QStringLiteral("ошибка ввода-вывода")) +
               (systemText && *systemText ? " (" + catalog::Utf8ToCp1251Lossy(systemText) + ")" : std::string());
    }
}

std::string Reason(const GError* error) { return Reason(error->domain == G_IO_ERROR ? error->code : -1, error->message); }

std::string ErrnoReason(int error) { return Reason(g_io_error_from_errno(error), std::strerror(error)); }

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct GFileRef {
    explicit GFileRef(const std::string& nativePath) : file(g_file_new_for_path(nativePath.c_str())) {}
    ~GFileRef() { g_object_unref(file); }
    GFileRef(const GFileRef&) = delete;
    GFileRef& operator=(const GFileRef&) = delete;
    GFile* file;
};

struct GCancellableRef {
    GCancellableRef() : cancellable(g_cancellable_new()) {}
    ~GCancellableRef() { g_object_unref(cancellable); }
    GCancellableRef(const GCancellableRef&) = delete;
    GCancellableRef& operator=(const GCancellableRef&) = delete;
    GCancellable* cancellable;
};

struct GErrorRef {
    ~GErrorRef() { g_clear_error(&error); }
    GError* error = nullptr;
};

// Renames without ever replacing what is at the target.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: the check and the rename are two steps there.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Writes what the system still holds of a file (or a folder's entries) to the disk.
int Flush(const std::string& nativePath, bool folder)
{
    const int fd = ::open(nativePath.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Folders of some file systems cannot be flushed; their entries are as safe as they get.
    return folder && (result == EINVAL || result == EBADF) ? 0 : result;
}

std::string TempName()
{
    static std::mt19937 random{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".polochnik-%08x.part", static_cast<unsigned>(random()));
    return name;
}

} // namespace

struct FileTransfer::Sent {
    std::string source;       // Windows-1251
    std::string nativeSource;
    std::string nativeTarget;
    std::string nativeTemp;   // the copy while it is not yet in place
    std::uint64_t bytes = 0;
    dev_t device = 0;
    bool inPlace = false;
    bool targetExists = false;
    std::string note;         // for an arrived file: what went wrong after
};

bool FileTransfer::Stop()
{
    if (!stopped_ && stopRequested && stopRequested()) stopped_ = true;
    return stopped_;
}

void FileTransfer::Progress(const std::string& file, std::uint64_t done)
{
    if (onProgress) onProgress(file, std::min(done_ + done, total_), total_);
}

std::vector<std::vector<TransferOutcome>> FileTransfer::Run(Mode mode, const std::vector<TransferGroup>& groups,
                                                            const std::string& folder)
{
    done_ = total_ = 0;
    stopped_ = false;
    std::vector<std::vector<TransferOutcome>> outcomes;
    outcomes.reserve(groups.size());
    struct stat st;
    for (const TransferGroup& group : groups)
        for (const std::string& path : group)
            if (::stat(ToNative(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total_ += static_cast<std::uint64_t>(st.st_size);
    const std::string nativeFolder = ToNative(folder);
    if (::stat(nativeFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const TransferOutcome missing{TransferOutcome::State::Failed, Cp1251(QStringLiteral("папка назначения не найдена"))};
        for (const TransferGroup& group : groups) outcomes.emplace_back(group.size(), missing);
        return outcomes;
    }
    for (const TransferGroup& group : groups) outcomes.push_back(SendGroup(mode, group, folder));
    if (onProgress && !groups.empty() && !groups.back().empty()) onProgress(groups.back().back(), done_, total_);
    return outcomes;
}

std::vector<TransferOutcome> FileTransfer::SendGroup(Mode mode, const TransferGroup& group, const std::string& folder)
{
    using State = TransferOutcome::State;
    const std::uint64_t doneBefore = done_;
    std::vector<Sent> files(group.size());
    std::vector<Sent*> toSend;
    std::string reason; // stays empty when the user stopped the transfer
    Sent* failed = nullptr;
    struct stat folderStat;
    ::stat(ToNative(folder).c_str(), &folderStat);

    for (std::size_t i = 0; i < group.size() && !failed; ++i) {
        Sent& s = files[i];
        s.source = group[i];
        s.nativeSource = ToNative(group[i]);
        s.nativeTarget = ToNative(folder + NameOf(group[i]));
        struct stat src, link, dst;
        if (::stat(s.nativeSource.c_str(), &src) != 0) reason = ErrnoReason(errno);
        else if (S_ISDIR(src.st_mode)) reason = Reason(G_IO_ERROR_IS_DIRECTORY, nullptr);
        else if (!S_ISREG(src.st_mode)) reason = Reason(G_IO_ERROR_NOT_REGULAR_FILE, nullptr);
        else if (::lstat(s.nativeSource.c_str(), &link) != 0) reason = ErrnoReason(errno);
        if (!reason.empty()) {
            failed = &s;
            break;
        }
        s.bytes = static_cast<std::uint64_t>(src.st_size);
        s.device = link.st_dev;
        if (::lstat(s.nativeTarget.c_str(), &dst) == 0) {
            // The file's own folder (or another name of the same file): copying it onto itself
            // would destroy it, and it is where it should be anyway.
            if (dst.st_dev == link.st_dev && dst.st_ino == link.st_ino) {
                s.inPlace = true;
                continue;
            }
            if (S_ISDIR(dst.st_mode)) {
                reason = Cp1251(QStringLiteral("в папке назначения есть папка с тем же именем"));
                failed = &s;
                break;
            }
            s.targetExists = true;
        }
        toSend.push_back(&s);
    }

    bool sent = false;
    if (!failed) {
        if (toSend.empty()) {
            sent = true;
        } else if (Stop()) {
            failed = toSend.front();
        } else if (mode == Mode::Copy) {
            sent = CopyGroup(toSend, false, reason, failed);
        } else {
            bool crossDevice = false;
            for (const Sent* s : toSend) crossDevice = crossDevice || s->device != folderStat.st_dev;
            if (!crossDevice) sent = RenameGroup(toSend, reason, failed, crossDevice);
            if (crossDevice) sent = CopyGroup(toSend, true, reason, failed);
        }
    }
    // The bar moves past the group, whatever became of it.
    done_ = doneBefore;
    for (const Sent& s : files) done_ += s.bytes;

    std::vector<TransferOutcome> out(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (sent) out[i] = {State::Arrived, files[i].note};
        else if (reason.empty()) out[i] = {State::Cancelled, {}};
        else if (&files[i] == failed) out[i] = {State::Failed, reason};
        else out[i] = {State::Failed, Cp1251(QStringLiteral("отправляется только вместе с ")) + "\xAB" +
                                          NameOf(failed->source) + "\xBB"};
    }
    return out;
}

bool FileTransfer::CopyGroup(const std::vector<Sent*>& files, bool move, std::string& reason, Sent*& failed)
{
    auto removeTemps = [&] {
        for (Sent* s : files)
            if (!s->nativeTemp.empty()) {
                ::unlink(s->nativeTemp.c_str());
                s->nativeTemp.clear();
            }
    };
    auto fail = [&](std::size_t i, std::string why) {
        removeTemps();
        failed = files[i];
        reason = std::move(why);
        return false;
    };
    GCancellableRef cancel;
    struct Context {
        FileTransfer* self;
        const std::string* file;
        GCancellable* cancellable;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        Sent& s = *files[i];
        if (Stop()) return fail(i, {});
        Progress(s.source, 0);
        const std::string folder = s.nativeTarget.substr(0, s.nativeTarget.rfind('/') + 1);
        GFileRef source(s.nativeSource);
        GErrorRef error;
        Context context{this, &s.source, cancel.cancellable};
        auto progress = [](goffset current, goffset, gpointer data) {
            auto* c = static_cast<Context*>(data);
            c->self->Progress(*c->file, static_cast<std::uint64_t>(std::max<goffset>(current, 0)));
            if (c->self->Stop()) g_cancellable_cancel(c->cancellable);
        };
        // The copy is made under a name of its own and takes the file's name only when complete,
        // so a failure never leaves a torn file, nor touches a file already there.
        for (int attempt = 0; attempt < 16; ++attempt) {
            g_clear_error(&error.error);
            const std::string temp = folder + TempName();
            GFileRef target(temp);
            if (g_file_copy(source.file, target.file, G_FILE_COPY_NONE, cancel.cancellable, progress, &context,
                            &error.error)) {
                s.nativeTemp = temp;
                break;
            }
            if (!g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_EXISTS)) {
                ::unlink(temp.c_str()); // whatever a failed copy left behind
                break;
            }
        }
        if (s.nativeTemp.empty()) {
            const bool cancelled = g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            return fail(i, cancelled ? std::string() : Reason(error.error));
        }
        // The source of a move goes only once its copy is surely on the disk.
        // A stop that came as the copy ended (or one the file system's own copy did not wait for)
        // still holds: the group does not arrive.
        if (Stop()) return fail(i, {});
        if (move) {
            if (const int e = Flush(s.nativeTemp, false)) return fail(i, ErrnoReason(e));
        }
        done_ += s.bytes;
    }

    // Every copy is complete: the files they replace go to the trash, then the copies take their
    // names.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i]->targetExists && !Trash(*files[i], reason)) return fail(i, reason);
    for (std::size_t i = 0; i < files.size(); ++i) {
        Sent& s = *files[i];
        if (const int e = RenameNoReplace(s.nativeTemp, s.nativeTarget)) return fail(i, ErrnoReason(e));
        s.nativeTemp.clear();
    }
    if (!move) return true;
    const std::string folder = files.front()->nativeTarget.substr(0, files.front()->nativeTarget.rfind('/') + 1);
    const int flushed = Flush(folder, true);
    for (Sent* s : files) {
        if (flushed) {
            // The new names may not be on the disk yet: the sources stay.
            s->note = ErrnoReason(flushed);
            continue;
        }
        if (::unlink(s->nativeSource.c_str()) != 0)
            s->note = ErrnoReason(errno);
    }
    return true;
}

bool FileTransfer::RenameGroup(const std::vector<Sent*>& files, std::string& reason, Sent*& failed,
                               bool& crossDevice)
{
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i]->targetExists) {
            if (!Trash(*files[i], reason)) {
                failed = files[i];
                return false;
            }
            files[i]->targetExists = false;
        }
    for (std::size_t i = 0; i < files.size(); ++i) {
        Sent& s = *files[i];
        Progress(s.source, 0);
        const int e = RenameNoReplace(s.nativeSource, s.nativeTarget);
        if (e == 0) {
            done_ += s.bytes;
            continue;
        }
        if (e == EXDEV && i == 0) {
            // Another mount of the same file system: copied as across file systems.
            crossDevice = true;
            return false;
        }
        failed = &s;
        reason = ErrnoReason(e);
        // The group arrives whole or not at all: the files moved before go back.
        for (std::size_t j = i; j-- > 0;)
            if (const int back = RenameNoReplace(files[j]->nativeTarget, files[j]->nativeSource))
                reason += Cp1251(QStringLiteral("; не удалось вернуть на место ")) + "\xAB" +
                          NameOf(files[j]->source) + "\xBB: " + ErrnoReason(back);
        return false;
    }
    return true;
}

bool FileTransfer::Trash(Sent& s, std::string& reason)
{
    GFileRef target(s.nativeTarget);
    GErrorRef error;
    if (g_file_trash(target.file, nullptr, &error.error)) return true;
    reason = Cp1251(QStringLiteral("файл с тем же именем в папке назначения нельзя убрать в корзину")) +
             (g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ? std::string()
                                                                                  : " (" + Reason(error.error) + ")");
    return false;
}

} // namespace shell
