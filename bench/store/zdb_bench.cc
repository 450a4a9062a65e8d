// The record store side by side with SQLite on the application's workload.
//
// Pairs (run each pair and divide the times):
//   ZDB_InsertPostFlush/N   vs SQLite_InsertCommit/N   durable: one record
//       added and flushed (ZDB) or committed with synchronous=FULL (SQLite)
//       at a time, N records into a new file
//   ZDB_FindAndRead         vs SQLite_FindAndRead      random key lookups
//   ZDB_Walk                vs SQLite_Walk             first to last, reading
//   ZDB_OpenClose/N         vs RawCopy/N, SQLite_OpenClose/N
//       opening and closing a file of N records, next to an atomic copy of
//       the same container bytes (read, write, fsync, rename)
// SQLite's table is keyed by the same keys, case-insensitive.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "store/zdb.h"

namespace {

namespace fs = std::filesystem;

// A folder for the benchmark's files, on the same disk as the build.
// Never destroyed, so the exit handler that removes it can still read it.
const std::string& BenchDir() {
  // mkdtemp writes the real name over the X's in templ itself, so templ holds the folder's path
  // afterwards. The static initialiser runs once, and later calls return the same folder.
  static const std::string* dir = [] {
    std::string templ = (fs::current_path() / "zdb-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return new std::string(templ);
  }();
  static const bool removed_at_exit = [] {
    std::atexit([] { fs::remove_all(*dir); });
    return true;
  }();
  (void)removed_at_exit;
  return *dir;
}

// 12345 gives 1200 + 1 and 2345, so "faxes/12012345.APF". Keys are distinct below 1,000,000, where
// the % 100 wraps. Thanks to the fixed width they also sort in the order of i, so the fill loops
// insert in ascending key order.
std::string KeyOf(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "faxes/%04d%04d.APF", 1200 + i / 10000 % 100,
                i % 10000);
  return buf;
}

// An incoming-call record as the application writes it: length-prefixed
// NUL-terminated fields (file name, sender, date).
std::string RecordOf(int i) {
  std::string r;
  for (const std::string& f :
       {KeyOf(i), std::string("+49 30 1234567"), std::string("12/18/2026 11:35 PM")}) {
    // The length counts the closing NUL and is stored as 4 bytes in the machine's byte order. An
    // 18-character key gives 19; with 15 and 20 for the other fields and three lengths, a record
    // has 66 bytes.
    const std::uint32_t n = static_cast<std::uint32_t>(f.size() + 1);
    r.append(reinterpret_cast<const char*>(&n), 4);
    r += f;
    r += '\0';
  }
  return r;
}

// SQLITE_ROW and SQLITE_DONE are the normal results of sqlite3_step. Anything else ends the run,
// so no time is reported for work that failed.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// Serves new and already filled files alike, hence IF NOT EXISTS. WITHOUT ROWID keeps the value in
// the key's own tree, so a lookup by key needs no second search.
sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  Check(sqlite3_exec(db, "PRAGMA synchronous=FULL;"
                         "CREATE TABLE IF NOT EXISTS items(key TEXT PRIMARY KEY "
                         "COLLATE NOCASE, value BLOB) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr),
        db);
  return db;
}

// With own_transaction each record is committed alone, which is the durable case; without it the
// caller must hold an open transaction, or SQLite commits each insert by itself anyway.
void SqliteInsert(sqlite3* db, sqlite3_stmt* st, int i, bool own_transaction) {
  const std::string k = KeyOf(i), v = RecordOf(i);
  if (own_transaction) Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
  sqlite3_bind_text(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  Check(sqlite3_step(st), db);
  // A statement that has been stepped refuses new bindings until it is reset, so the next insert
  // depends on this.
  sqlite3_reset(st);
  if (own_transaction) Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

// Files of n records, made once per size.
std::string ZdbFile(int n) {
  const std::string path = BenchDir() + "/filled" + std::to_string(n) + ".zdb";
  // The file's existence stands for "filled", so the fill happens on the first request only.
  // Callers ask for the path before their timed loop, which keeps the fill out of the figures.
  if (!fs::exists(path)) {
    store::TZDB db;
    db.SetFileName(path);
    for (int i = 0; i < n; ++i) db.AddItem(RecordOf(i), KeyOf(i));
  }
  return path;
}

std::string SqliteFile(int n) {
  const std::string path = BenchDir() + "/filled" + std::to_string(n) + ".sqlite";
  if (!fs::exists(path)) {
    sqlite3* db = OpenSqlite(path);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?,?)", -1, &st, nullptr);
    // One transaction around all n inserts: the fill pays for one synced commit instead of n.
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (int i = 0; i < n; ++i) SqliteInsert(db, st, i, false);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  return path;
}

void ZDB_InsertPostFlush(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = BenchDir() + "/insert.zdb";
  for (auto _ : state) {
    // Removing the old file is not timed; creating, filling and closing the new one is, as in
    // SQLite_InsertCommit.
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
    store::TZDB db;
    db.SetFileName(path);
    for (int i = 0; i < n; ++i) {
      db.AddItem(RecordOf(i), KeyOf(i));
      // Flushing inside the loop is what makes this comparable to a commit per record; a single
      // flush after the loop would measure a bulk load.
      db.FlushIndex();
    }
    db.SetFileName("");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void SQLite_InsertCommit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = BenchDir() + "/insert.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
    // Creating the table falls into the timed part, a fixed cost that weighs less as n grows.
    sqlite3* db = OpenSqlite(path);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?,?)", -1, &st, nullptr);
    // true gives each record its own BEGIN and COMMIT, the counterpart of FlushIndex above.
    for (int i = 0; i < n; ++i) SqliteInsert(db, st, i, true);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Shared by the lookup and walk pairs, so both stores hold the same records.
constexpr int kLookupRecords = 10000;

void ZDB_FindAndRead(benchmark::State& state) {
  store::TZDB db;
  db.SetReadOnly(true);
  db.SetFileName(ZdbFile(kLookupRecords));
  // The fixed seed gives the same sequence of keys here and in SQLite_FindAndRead.
  std::mt19937 rng(1);
  std::string item;
  for (auto _ : state) {
    const int i = static_cast<int>(rng() % kLookupRecords);
    // i stays below kLookupRecords, so the key must be there; a miss would mean a wrongly filled
    // file and a meaningless time.
    if (!db.FindKey(KeyOf(i))) std::abort();
    db.GetItem(&item);
    benchmark::DoNotOptimize(item.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void SQLite_FindAndRead(benchmark::State& state) {
  sqlite3* db = OpenSqlite(SqliteFile(kLookupRecords));
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "SELECT value FROM items WHERE key=?", -1, &st, nullptr);
  std::mt19937 rng(1);
  std::string item;
  for (auto _ : state) {
    const std::string k = KeyOf(static_cast<int>(rng() % kLookupRecords));
    sqlite3_bind_text(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_ROW) std::abort();
    // SQLite's pointer is good only until the statement is stepped or reset, so the bytes are
    // copied. That also matches GetItem, which fills the same kind of string.
    item.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    benchmark::DoNotOptimize(item.data());
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

void ZDB_Walk(benchmark::State& state) {
  store::TZDB db;
  db.SetReadOnly(true);
  db.SetFileName(ZdbFile(kLookupRecords));
  std::string item;
  for (auto _ : state) {
    int n = 0;
    // The record is read before Eof() is tested, so Eof() has to be true already on the last
    // record and not one past it. The count below checks this: a different meaning would give a
    // number other than 10000.
    for (db.First();; db.Next()) {
      db.GetItem(&item);
      ++n;
      if (db.Eof()) break;
    }
    if (n != kLookupRecords) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kLookupRecords);
}

void SQLite_Walk(benchmark::State& state) {
  sqlite3* db = OpenSqlite(SqliteFile(kLookupRecords));
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "SELECT key, value FROM items ORDER BY key", -1, &st,
                     nullptr);
  std::string item;
  for (auto _ : state) {
    int n = 0;
    // Here the end shows only after the last row, when the step no longer returns SQLITE_ROW. The
    // primary key already supplies the order, so nothing is sorted.
    while (sqlite3_step(st) == SQLITE_ROW) {
      item.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                  static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
      ++n;
    }
    // Rewinds the statement so the next iteration starts at the first row again.
    sqlite3_reset(st);
    if (n != kLookupRecords) std::abort();
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kLookupRecords);
}

void ZDB_OpenClose(benchmark::State& state) {
  const std::string path = ZdbFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    store::TZDB db;
    db.SetFileName(path);
    db.SetFileName("");
  }
  // Reported as container bytes per second, the same measure as in RawCopy, so the two can be
  // divided directly.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size(path)));
}

// The least an atomic rewrite of the same container costs: read it, write
// a new file, force it to disk, rename it over the old one.
void RawCopy(benchmark::State& state) {
  const std::string path = ZdbFile(static_cast<int>(state.range(0)));
  const std::string copy = path + ".copy";
  // 512 KiB per read and write, allocated once outside the timing.
  std::vector<char> buf(524288);
  for (auto _ : state) {
    const int in = ::open(path.c_str(), O_RDONLY);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ssize_t got;
    while ((got = ::read(in, buf.data(), buf.size())) > 0) {
      // A short write would leave an incomplete copy and too good a time, so it ends the run.
      if (::write(out, buf.data(), static_cast<std::size_t>(got)) != got) std::abort();
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
    // The target is a third name, so the source stays as it is for the next pass. From the second
    // pass on, the rename replaces the earlier copy, as an atomic rewrite would.
    fs::rename(copy, path + ".copied");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size(path)));
}

void SQLite_OpenClose(benchmark::State& state) {
  const std::string path = SqliteFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sqlite3* db = OpenSqlite(path);
    sqlite3_close(db);
  }
}

// One iteration already consists of 1000 or 10000 durable inserts, so it is not repeated.
BENCHMARK(ZDB_InsertPostFlush)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SQLite_InsertCommit)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ZDB_FindAndRead);
BENCHMARK(SQLite_FindAndRead);
BENCHMARK(ZDB_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(SQLite_Walk)->Unit(benchmark::kMillisecond);
// The same three sizes for all three benchmarks, so the lines can be paired by N; the files are
// made once per size and shared.
BENCHMARK(ZDB_OpenClose)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawCopy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SQLite_OpenClose)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
