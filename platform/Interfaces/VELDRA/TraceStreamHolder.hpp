// The trace stream of one thread of the client library: a text stream whose
// buffer is handed to the trace writer when it is flushed or full. The
// runtime keeps the holders in its holder map (key: the thread id) and
// gives them back to the client library allocator when it ends.
#ifndef PLATFORM_INTERFACES_VELDRA_TRACESTREAMHOLDER_HPP
#define PLATFORM_INTERFACES_VELDRA_TRACESTREAMHOLDER_HPP

#include "duz/ostream"
#include "duz/streambuf"

namespace VELDRA {

class TraceWriter;

class TraceStreamHolder {
 public:
  explicit TraceStreamHolder(TraceWriter& writer);
  // Hands what is still buffered to the writer.
  ~TraceStreamHolder();
  TraceStreamHolder(const TraceStreamHolder&) = delete;
  TraceStreamHolder& operator=(const TraceStreamHolder&) = delete;

  duz::ostream& stream() { return m_stream; }

 private:
  class Buffer : public duz::basic_streambuf<char> {
   public:
    enum { SIZE = 512 };
    explicit Buffer(TraceWriter& writer);

   protected:
    int sync() override;
    int_type overflow(int_type c) override;

   private:
    TraceWriter& m_writer;
    char m_text[SIZE];
  };

  Buffer m_buffer;
  duz::ostream m_stream;
};

}  // namespace VELDRA

#endif
