#include "normaliser/contents.h"

#include <algorithm>
#include <cstring>

#include "normaliser/parallel_pass.h"
#include "normaliser/recovery_copy.h"

namespace {

// Old contents read into memory go in pieces of this size, each counted while
// it is still in the cache, rather than in a second pass over the whole.
constexpr uint64_t kReadPiece = uint64_t{1} << 18;

// From this size on, the new contents are converted and written on two
// threads, piece by piece.
constexpr uint64_t kTwoThreadSize = uint64_t{4} << 20;

// What a compare's sink gives at the first block that differs.
constexpr int kDiffers = -200;

// Counts the bytes of text[offset, offset + size), just read into `data`,
// that lie past those counted so far and join them; bytes read again, or
// ahead of the next to count, are left alone.
void count_read(OldText* text, uint64_t offset, const uint8_t* data, uint64_t size) {
  if (offset > text->length || offset + size <= text->length)
    return;
  uint64_t skip = text->length - offset;
  data += skip;
  size -= skip;
  if (text->length < kControlLook)
    text->counts.binary_control |= holds_binary_control_byte(
        data, static_cast<size_t>(std::min<uint64_t>(size, kControlLook - text->length)));
  if (text->length < sizeof text->head) {
    size_t more = static_cast<size_t>(std::min<uint64_t>(size, sizeof text->head - text->length));
    std::memcpy(text->head + text->length, data, more);
    text->head_size = static_cast<size_t>(text->length) + more;
  }
  TextCounts more = count_text(data, static_cast<size_t>(size));
  text->counts.cr += more.cr;
  text->counts.lf += more.lf;
  text->counts.tab += more.tab;
  text->counts.nul += more.nul;
  text->last = data[size - 1];
  text->length += size;
}

int watched_write(WriteWatch* watch, const host::File& file, uint64_t offset, const uint8_t* data,
                  uint64_t size) {
  return watched_change(watch, offset + size, false,
                        [&] { return host::write_at(file, offset, data, size); });
}

// The one pass over the old contents from `from` on, wherever they are:
// the transform reads windowed ones through the window, counting them into
// `text` where given.
StreamedText pass_from(const OldContents& old, const TextRules& rules, uint64_t from,
                       const TextCounts& counts, const PassBuffers& buffers, const OutputSink& sink,
                       OldText* text = nullptr) {
  if (old.whole)
    return normalise_stream(rules, old.whole.get() + from, static_cast<size_t>(old.size - from),
                            counts, buffers.first, buffers.second, buffers.size, sink, from == 0);
  // A file that ends early was cut short.
  InputReader read = [&](uint64_t offset, uint8_t* data, size_t size, size_t* got) {
    uint64_t bytes = 0;
    int error = host::read_at(*old.file, from + offset, data, size, &bytes);
    *got = static_cast<size_t>(bytes);
    if (error == 0 && text != nullptr)
      count_read(text, from + offset, data, bytes);
    return error == 0 && bytes < size ? host::kCutShort : error;
  };
  return normalise_read(rules, read, old.size - from, counts, old.window, old.window_size,
                        buffers.first, buffers.second, buffers.size, sink, from == 0);
}

}  // namespace

int look_again(WriteWatch* watch) {
  if (watch->other)
    return kOtherWriter;
  host::FileStatus now;
  int error = host::query_open_status(*watch->file, &now);
  if (error != 0)
    return error;
  if (watch->blind) {
    watch->after = now;
    watch->blind = false;
    return 0;
  }
  if (host::same_status(
          watch->after, now,
          host::times_follow_each_write() ? host::Compared::Times : host::Compared::SizeAlone))
    return 0;
  watch->other = true;
  return kOtherWriter;
}

int read_old_contents(OldContents* old, OldText* text) {
  uint64_t size = old->size;
  // Windowed old contents are read at their offsets: they may have been
  // compared first, and on some hosts a read at an offset moves the file's
  // position too.
  auto read = [old](uint64_t offset, uint8_t* into, uint64_t want, uint64_t* got) {
    return old->whole ? host::read_fully(*old->file, into, want, got)
                      : host::read_at(*old->file, offset, into, want, got);
  };
  while (text->length < size) {
    uint64_t at = text->length;
    uint8_t* into = old->whole ? old->whole.get() + at : old->window;
    uint64_t want = std::min<uint64_t>(size - at, old->whole ? kReadPiece : old->window_size);
    uint64_t got = 0;
    int error = read(at, into, want, &got);
    if (error != 0)
      return error;
    count_read(text, at, into, got);
    if (got < want)  // the end of the file
      break;
  }
  text->counts.eof = text->length > 0 && text->last == kEndOfFileByte;
  // A file that holds more than its status said (a kernel's file, one being
  // appended to) is not the file that was looked at: one byte more tells.
  if (text->length == size) {
    uint8_t more = 0;
    uint64_t extra = 0;
    int error = read(size, &more, 1, &extra);
    if (error != 0)
      return error;
    text->length += extra;
  }
  return 0;
}

namespace {

// Compares windowed old contents with the new ones a window at a time, from
// its pieces (as normalise_in_pieces splits them) for as long as each piece's
// output is the piece itself: the new contents are then the old ones up to
// there, and the bytes a piece is compared with are in the window, never
// read again. A piece whose output differs from it inside both tells where
// the new contents first differ; otherwise `*in` says where the streamed
// compare takes over: at such a piece, or where no piece splits off the
// rest. Returns a failed read.
int compare_pieces(const OldContents& old, const TextRules& rules, const TextCounts& counts,
                   const PassBuffers& buffers, OldText* text, Difference* difference,
                   uint64_t* in) {
  size_t limit = piece_limit(rules, counts, buffers.size);
  for (*in = 0;;) {
    uint64_t length = std::min<uint64_t>(old.window_size, old.size - *in), got = 0;
    int error = host::read_at(*old.file, *in, old.window, length, &got);
    if (error == 0 && text != nullptr)
      count_read(text, *in, old.window, got);
    if (error != 0 || got < length)
      return error != 0 ? error : host::kCutShort;
    size_t window = static_cast<size_t>(length), from = 0;
    for (;;) {
      size_t end = piece_end(rules, old.window, window, from, std::min(window, from + limit));
      if (end == from)
        break;
      const uint8_t* was = old.window + from;
      size_t out = normalise_piece(rules, was, end - from, buffers.first);
      if (out != end - from || std::memcmp(buffers.first, was, out) != 0) {
        size_t same = 0;
        while (same < out && same < end - from && buffers.first[same] == was[same])
          ++same;
        if (same < out && same < end - from) {
          difference->differs = true;
          difference->at = *in + from + same;
        }
        *in += from;
        return 0;
      }
      from = end;
    }
    *in += from;
    if (from == 0 || *in + (window - from) == old.size)
      return 0;
  }
}

}  // namespace

int compare_contents(const OldContents& old, const TextRules& rules, const TextCounts& counts,
                     const PassBuffers& buffers, Difference* difference, OldText* text) {
  uint64_t size = old.size;
  uint64_t in = 0;
  *difference = Difference{};
  if (!old.whole) {
    int error = compare_pieces(old, rules, counts, buffers, text, difference, &in);
    if (error != 0 || difference->differs)
      return error;
  }
  // The rest, from a line start, by a streamed pass that fills the first
  // buffer alone and stops at the first block that differs; windowed old
  // bytes are read again into the second to compare. Its counts are the
  // whole file's but for its CRs, as in the rewrite.
  TextCounts rest = counts;
  if (in > 0)
    rest.cr = 0;
  uint64_t first = 0;
  PassBuffers one{buffers.first, nullptr, buffers.size};
  StreamedText pass = pass_from(
      old, rules, in, rest, one,
      [&](uint64_t offset, const uint8_t* data, size_t length) {
        offset += in;
        uint64_t got = offset < size ? std::min<uint64_t>(length, size - offset) : 0;
        const uint8_t* was = old.whole ? old.whole.get() + offset : buffers.second;
        if (!old.whole && got > 0) {
          int error = host::read_at(*old.file, offset, buffers.second, got, &got);
          if (error != 0)
            return error;
        }
        if (got == length && std::memcmp(was, data, length) == 0)
          return 0;
        size_t same = 0;
        while (same < got && was[same] == data[same])
          ++same;
        first = offset + same;
        return kDiffers;
      },
      text);
  difference->differs = pass.error == kDiffers || (pass.error == 0 && in + pass.size != size);
  difference->at = pass.error == kDiffers ? first : in + pass.size;
  if (pass.error == kInputCutShort)
    return host::kCutShort;
  return pass.error == kDiffers ? 0 : pass.error;
}

int new_length(const OldContents& old, const TextRules& rules, const TextCounts& counts,
               const PassBuffers& buffers, uint64_t* length) {
  PassBuffers one{buffers.first, nullptr, buffers.size};
  auto nowhere = [](uint64_t, const uint8_t*, size_t) { return 0; };
  StreamedText pass = pass_from(old, rules, 0, counts, one, nowhere);
  *length = pass.size;
  return pass.error;
}

int write_new_contents(const OldContents& old, const TextRules& rules, const TextCounts& counts,
                       const NewContents& out) {
  uint64_t size = old.size;
  uint64_t unchanged = out.unchanged;
  const host::File& writer = *out.writer;
  // The second thread's writes are watched as this one's are.
  if (out.watch != nullptr) {
    out.writes->write = [](void* watch, const host::File& file, uint64_t offset,
                           const uint8_t* data, uint64_t length) {
      return watched_write(static_cast<WriteWatch*>(watch), file, offset, data, length);
    };
    out.writes->context = out.watch;
  }
  struct Unwatch {
    host::WriteBehind* writes;
    ~Unwatch() {
      writes->write = nullptr;
      writes->context = nullptr;
    }
  } unwatch{out.writes};
  // On a large file two threads convert and write it piece by piece, each
  // writing its own; windowed old contents a window at a time. The pass is
  // then most of the rewrite's cost.
  uint64_t in = 0, written = 0;
  while (size >= kTwoThreadSize) {
    const uint8_t* bytes = old.window;
    uint64_t length = size - in;
    if (old.whole) {
      bytes = old.whole.get() + in;
    } else {
      length = std::min<uint64_t>(old.window_size, length);
      uint64_t got = 0;
      int error = host::read_at(*old.file, in, old.window, length, &got);
      if (error != 0 || got < length)
        return error != 0 ? error : host::kCutShort;
    }
    PiecesDone pieces = normalise_in_pieces(
        rules, bytes, static_cast<size_t>(length), counts, out.buffers.first, out.buffers.second,
        out.buffers.size, [&](uint64_t offset, const uint8_t* data, size_t piece) {
          offset += written;
          if (offset + piece <= unchanged)
            return 0;
          uint64_t skip = offset < unchanged ? unchanged - offset : 0;
          return watched_write(out.watch, writer, offset + skip, data + skip, piece - skip);
        });
    if (pieces.error != 0)
      return pieces.error;
    // No piece splits off the rest where the pieces stopped short of the end.
    bool to_the_end = in + length == size;
    in += pieces.in;
    written += pieces.out;
    if (pieces.in == 0 || to_the_end)
      break;
  }
  // The rest, streamed: whole where no piece was split off. Its counts are
  // the whole file's but for its CRs, which only make the bound of its
  // output larger. Where a second thread writes, the pass fills one buffer
  // while the thread writes from the other.
  TextCounts rest = counts;
  if (in > 0)
    rest.cr = 0;
  // A line end or control-Z that the rules add at the end may land over a
  // tail that they took back, before where the compare saw the first
  // difference: the last bytes handed over are kept to be written all the
  // same.
  uint8_t tail[3];
  size_t tail_size = 0;
  uint64_t tail_at = 0;
  StreamedText text = pass_from(
      old, rules, in, rest, out.buffers, [&](uint64_t offset, const uint8_t* data, size_t length) {
        offset += written;
        tail_size = std::min(length, sizeof tail);
        tail_at = offset + length - tail_size;
        std::memcpy(tail, data + length - tail_size, tail_size);
        // The pass may fill the buffer the last write came from once this
        // call returns: it waits for that write even where it writes nothing.
        if (offset + length <= unchanged)
          return host::finish_writes(out.writes);
        uint64_t skip = offset < unchanged ? unchanged - offset : 0;
        return host::write_behind(out.writes, writer, offset + skip, data + skip, length - skip);
      });
  int behind_error = host::finish_writes(out.writes);
  if (text.error != 0 || behind_error != 0)
    return text.error != 0 ? text.error : behind_error;
  uint64_t length = written + text.size;
  if (tail_size > 0 && tail_at < unchanged && tail_at + tail_size == length) {
    int error = watched_write(out.watch, writer, tail_at, tail, tail_size);
    if (error != 0)
      return error;
  }
  if (length == size)
    return 0;
  return watched_change(out.watch, length, true,
                        [&] { return host::truncate_file(writer, length); });
}

int put_back_old_contents(const OldContents& old, const host::File& writer) {
  if (old.whole)
    return host::rewrite_contents(writer, old.whole.get(), old.size);
  return copy_old_contents(*old.file, writer, old.size);
}
