// The host file calls, each handed to the host's own implementation. A test
// program links its fault layer in place of this file.
#include "host/file.h"

namespace host {

int open_folder_of(const char* path, Folder* folder) {
  return native::open_folder_of(path, folder);
}
int open_recovery_folder(bool create, Folder* folder) {
  return native::open_recovery_folder(create, folder);
}
int query_status(const Folder& folder, const char* name, FileStatus* status) {
  return native::query_status(folder, name, status);
}
int query_link_status(const Folder& folder, const char* name, FileStatus* status) {
  return native::query_link_status(folder, name, status);
}
int open_for_reading(const Folder& folder, const char* name, File* file) {
  return native::open_for_reading(folder, name, file);
}
int query_open_status(const File& file, FileStatus* status) {
  return native::query_open_status(file, status);
}
int check_name(const Folder& folder, const char* name, const File& file) {
  return native::check_name(folder, name, file);
}
int open_for_rewrite(const Folder& folder, const char* name, const File& original, File* file) {
  return native::open_for_rewrite(folder, name, original, file);
}
int duplicate_file(const File& file, File* copy) {
  return native::duplicate_file(file, copy);
}
int lock_exclusively(const File& file) {
  return native::lock_exclusively(file);
}
int try_lock_exclusively(const File& file) {
  return native::try_lock_exclusively(file);
}
int set_owner(const File& file, const FileStatus& status) {
  return native::set_owner(file, status);
}
int flush_file(const File& file) {
  return native::flush_file(file);
}
int query_free_space(const File& file, uint64_t* free, bool* copy_on_write) {
  return native::query_free_space(file, free, copy_on_write);
}
int make_writable(const File& file, const FileStatus& status) {
  return native::make_writable(file, status);
}
int restore_attributes(const File& file, const FileStatus& status) {
  return native::restore_attributes(file, status);
}
int read_fully(const File& file, uint8_t* buffer, uint64_t size, uint64_t* got) {
  return native::read_fully(file, buffer, size, got);
}
int rewrite_contents(const File& file, const uint8_t* data, uint64_t size) {
  return native::rewrite_contents(file, data, size);
}
int read_at(const File& file, uint64_t offset, uint8_t* buffer, uint64_t size, uint64_t* got) {
  return native::read_at(file, offset, buffer, size, got);
}
int write_at(const File& file, uint64_t offset, const uint8_t* data, uint64_t size) {
  return native::write_at(file, offset, data, size);
}
int truncate_file(const File& file, uint64_t size) {
  return native::truncate_file(file, size);
}
int close_file(File* file) {
  return native::close_file(file);
}
int set_last_write(const File& file, const FileTime& time) {
  return native::set_last_write(file, time);
}
int create_new_file(const Folder& folder, const char* name, const uint32_t* permissions,
                    Visibility visibility, File* file) {
  return native::create_new_file(folder, name, permissions, visibility, file);
}
int create_unnamed_file(const Folder& folder, File* file) {
  return native::create_unnamed_file(folder, file);
}
int name_file(const File& file, const Folder& folder, const char* name) {
  return native::name_file(file, folder, name);
}
int clone_contents(const File& file, const File& copy) {
  return native::clone_contents(file, copy);
}
int copy_contents(const File& file, const File& copy, uint64_t size) {
  return native::copy_contents(file, copy, size);
}
int remove_file(const Folder& folder, const char* name, const FileIdentity& identity) {
  return native::remove_file(folder, name, identity);
}
int rename_exclusively(const Folder& folder, const char* from, const char* to) {
  return native::rename_exclusively(folder, from, to);
}
int exchange_files(const char* fresh, const char* target) {
  return native::exchange_files(fresh, target);
}
int carry_over_identity(const char* original, const FileIdentity& identity, const File& file,
                        bool* owner_kept) {
  return native::carry_over_identity(original, identity, file, owner_kept);
}
int final_path(const char* path, std::string* final) {
  return native::final_path(path, final);
}
int may_create_in(const char* folder) {
  return native::may_create_in(folder);
}
// Calls the launcher's list replacement added.
int flush_folder(const char* folder) {
  return native::flush_folder(folder);
}
int follow_links(const char* path, std::string* final, bool* linked) {
  return native::follow_links(path, final, linked);
}
int open_shared(const Folder& folder, const char* name, File* file) {
  return native::open_shared(folder, name, file);
}
int lock_for_run(const File& file) {
  return native::lock_for_run(file);
}
int lock_folder(const char* folder, File* lock) {
  return native::lock_folder(folder, lock);
}

}  // namespace host
