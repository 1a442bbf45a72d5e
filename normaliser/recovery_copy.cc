#include "normaliser/recovery_copy.h"

void name_recovery_copy(RecoveryCopy* copy, const char* operand) {
  size_t start = host::file_name_start(operand);
  std::string own = std::string(".") + (operand + start);
  copy->in_folder = own + ".talven-recovery";
  copy->partial = own + ".talven-partial";
  copy->name = std::string(operand, start) + copy->in_folder;
}

namespace {

// A regular file of the runner's or of the file's owner: what a run on this
// file may have left. Anything else under a copy's name was put there by
// someone else, and is neither trusted nor touched.
bool left_by_a_run(const host::FileStatus& found, const host::FileStatus& file) {
  return host::is_regular(found) &&
         (found.owner == host::current_user() || found.owner == file.owner);
}

}  // namespace

int look_for_recovery_copy(const RecoveryCopy& copy, const host::Folder& folder,
                           const host::FileStatus& file, TakenName* taken) {
  // A name that cannot be looked at is tried all the same: making the copy
  // fails on it, and the file is rewritten without one, as the user is told.
  host::FileStatus found;
  if (host::query_link_status(folder, copy.in_folder.c_str(), &found) == 0) {
    if (left_by_a_run(found, file))
      return host::kNameTaken;
    taken->name = copy.name.substr(0, copy.name.size() - copy.in_folder.size()) + copy.in_folder;
    taken->status = found;
    return host::kOtherFile;
  }
  if (host::query_link_status(folder, copy.partial.c_str(), &found) == 0) {
    if (left_by_a_run(found, file) &&
        host::remove_file(folder, copy.partial.c_str(), found.identity) == 0)
      return 0;
    taken->name = copy.name.substr(0, copy.name.size() - copy.in_folder.size()) + copy.partial;
    taken->status = found;
    return host::kOtherFile;
  }
  return 0;
}

namespace {

// Gives `file` the old contents: a clone, else a copy inside the kernel,
// else the bytes from memory.
int fill(const host::File& file, const host::File& source, const uint8_t* contents, uint64_t size) {
  if (host::clone_contents(source, file) == 0 || host::copy_contents(source, file, size) == 0)
    return 0;
  return host::rewrite_contents(file, contents, size);
}

// Makes the copy anew under its partial name, flushes it and only then gives
// it its name.
int make_named_copy(RecoveryCopy* copy, const host::Folder& folder, const host::File& source,
                    const host::FileStatus& status, const uint8_t* contents, uint64_t size) {
  host::File written;
  int error = host::create_new_file(folder, copy->partial.c_str(), nullptr,
                                    host::Visibility::Hidden, &written);
  if (error != 0)
    return error == host::kNameTaken ? host::kOtherFile : error;
  host::FileIdentity identity = written.identity;
  host::set_owner(written, status);
  error = fill(written, source, contents, size);
  if (error == 0)
    error = host::flush_file(written);
  int close_error = host::close_file(&written);
  if (error == 0)
    error = close_error;
  if (error == 0)
    error = host::rename_exclusively(folder, copy->partial.c_str(), copy->in_folder.c_str());
  if (error != 0) {
    host::remove_file(folder, copy->partial.c_str(), identity);
    return error;
  }
  copy->identity = identity;
  return 0;
}

}  // namespace

int make_recovery_copy(RecoveryCopy* copy, const host::Folder& folder, const host::File& source,
                       const host::FileStatus& status, const uint8_t* contents, uint64_t size) {
  if (host::create_unnamed_file(folder, &copy->file) == 0) {
    copy->identity = copy->file.identity;
    // Where the runner may not give it away, it stays the runner's.
    host::set_owner(copy->file, status);
    int error = fill(copy->file, source, contents, size);
    if (error == 0)
      error = host::name_file(copy->file, folder, copy->in_folder.c_str());
    if (error == 0 || error == host::kNameTaken) {
      int close_error = host::close_file(&copy->file);
      if (error == 0 && close_error != 0) {
        host::remove_file(folder, copy->in_folder.c_str(), copy->identity);
        error = close_error;
      }
      copy->published = error == 0;
      return error;
    }
    drop_recovery_copy(copy);
  }
  int error = make_named_copy(copy, folder, source, status, contents, size);
  copy->published = error == 0;
  return error;
}

int remove_recovery_copy(RecoveryCopy* copy, const host::Folder& folder) {
  if (!copy->published)
    return 0;
  int error = host::remove_file(folder, copy->in_folder.c_str(), copy->identity);
  if (error == 0)
    copy->published = false;
  return error;
}

void drop_recovery_copy(RecoveryCopy* copy) {
  if (copy->file.handle >= 0)
    host::close_file(&copy->file);
}
