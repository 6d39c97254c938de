// Child process of the crash test: queues records through the writer, waits until they are
// reported committed, says so on stdout, then keeps the writer busy with more records until it
// is killed.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/DateTime.h"
#include "storage/DBwriteMan.h"

using namespace quillo;

namespace {

TDBMeasRec Record(long i) {
    TDBMeasRec rec;
    rec.MeasDate = EncodeDate(2011, 6, 1) + static_cast<double>(i) / 86400.0;
    rec.IDDev = 1;
    rec.IDCh = 0x0001;
    SetMeasData(rec, {static_cast<std::int16_t>(i % 30000)}, 0);
    return rec;
}

std::uint64_t Queue(TDBwriteMan& writer, long i) {
    std::uint64_t seq = 0;
    while (writer.EnqueueAndWake(Record(i), &seq) != 0)
        if (!writer.WaitForSpace()) std::exit(3);
    return seq;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATADIR COUNT\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    TDBwriteMan writer{std::filesystem::path(argv[1])};
    std::uint64_t first = 0, last = 0;
    for (long i = 0; i < count; ++i) {
        last = Queue(writer, i);
        if (i == 0) first = last;
    }
    if (!writer.WaitStored(first, last)) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("committed %ld\n", count);
    std::fflush(stdout);
    // Records in flight when the kill comes.
    for (long i = count;; ++i) Queue(writer, i);
}
