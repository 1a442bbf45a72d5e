#include "normaliser/recovery_copy.h"

void name_recovery_copy(RecoveryCopy* copy, const char* operand) {
  size_t start = host::file_name_start(operand);
  copy->in_folder = std::string(".") + (operand + start) + ".talven-recovery";
  copy->name = std::string(operand, start) + copy->in_folder;
}

int look_for_recovery_copy(const RecoveryCopy& copy, const host::Folder& folder) {
  host::FileStatus taken;
  // A name that cannot be looked at is tried all the same: making the copy
  // fails on it, and the file is rewritten without one, as the user is told.
  return host::query_link_status(folder, copy.in_folder.c_str(), &taken) == 0 ? host::kNameTaken
                                                                              : 0;
}

int start_recovery_copy(RecoveryCopy* copy, const host::Folder& folder, const host::File& source) {
  int error = host::create_unnamed_file(folder, &copy->file);
  if (error != 0)
    return error;
  copy->identity = copy->file.identity;
  copy->holds_contents = host::clone_contents(source, copy->file) == 0;
  return 0;
}

namespace {

// Makes the copy anew under its name: a clone of `source`, or its contents
// written from memory.
int make_named_copy(RecoveryCopy* copy, const host::Folder& folder, const host::File& source,
                    const uint8_t* contents, uint64_t size) {
  host::File written;
  int error = host::create_new_file(folder, copy->in_folder.c_str(), nullptr,
                                    host::Visibility::Hidden, &written);
  if (error != 0)
    return error;
  copy->identity = written.identity;
  if (host::clone_contents(source, written) != 0)
    error = host::rewrite_contents(written, contents, size);
  int close_error = host::close_file(&written);
  if (error == 0)
    error = close_error;
  if (error != 0)
    host::remove_file(folder, copy->in_folder.c_str(), copy->identity);
  return error;
}

}  // namespace

int publish_recovery_copy(RecoveryCopy* copy, const host::Folder& folder, bool filled,
                          const host::File& source, const uint8_t* contents, uint64_t size) {
  if (copy->file.handle >= 0 && filled) {
    int error = host::name_file(copy->file, folder, copy->in_folder.c_str());
    if (error == 0 || error == host::kNameTaken) {
      int close_error = host::close_file(&copy->file);
      if (error == 0 && close_error != 0) {
        host::remove_file(folder, copy->in_folder.c_str(), copy->identity);
        error = close_error;
      }
      copy->published = error == 0;
      return error;
    }
  }
  drop_recovery_copy(copy);
  int error = make_named_copy(copy, folder, source, contents, size);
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
