// The reader program's work: copies every user table of a Jet 3 / Jet 4 file into an in-memory
// SQLite database and hands it back as serialised bytes. It runs in kaven-mdb-reader only (libmdb
// on a damaged file may crash or loop); the tool's side is access_loader.cpp.
#include "access/reader/access_copy.h"

#include <fcntl.h>
#include <mdbtools.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "access/access_child.h"
#include "access/access_header.h"
#include "access/access_reader.h"
#include "access/access_text.h"
#include "access/sqlite_db.h"
#include "core/conversions.h"
#include "core/decimal_text.h"
#include "core/errors.h"

namespace kaven::data {

namespace {

using access::ChildReply;
using access::FileHeader;
using access::JetVersion;

constexpr char kCatalogueTable[] = "MSysObjects";
constexpr int kRowOffsetMask = 0x1FFF;
constexpr std::size_t kLongValueHeader = 12;  // length + flags, page/row pointer, stamp

// A failure inside the reader that is the file's fault; its text goes back to the caller.
class FileProblem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- RAII over libmdb and SQLite -------------------------------------------------------------

struct MdbClose {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TableDefFree {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using MdbPtr = std::unique_ptr<MdbHandle, MdbClose>;
using TableDefPtr = std::unique_ptr<MdbTableDef, TableDefFree>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

StatementPtr prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    check(db,
          sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr),
          "cannot prepare the copy");
    return StatementPtr(raw);
}

// --- values ------------------------------------------------------------------------------------

std::int64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

double leDouble(const unsigned char* p) {
    double d = 0;
    std::memcpy(&d, p, sizeof d);  // the files are little-endian like this machine
    return d;
}

float leFloat(const unsigned char* p) {
    float f = 0;
    std::memcpy(&f, p, sizeof f);
    return f;
}

const char* declaredType(int colType) {
    switch (colType) {
        case MDB_TEXT:
        case MDB_MEMO:
        case MDB_REPID:
            return "TEXT COLLATE ACCESS";
        case MDB_BYTE:
        case MDB_INT:
        case MDB_LONGINT:
        case MDB_COMPLEX:
            return "INTEGER";
        case MDB_FLOAT:
        case MDB_DOUBLE:
            return "REAL";
        case MDB_MONEY:
        case MDB_NUMERIC:
            return "DECIMAL TEXT COLLATE ACCESS_DECIMAL";
        case MDB_BOOL:
            return "BOOLEAN";
        case MDB_DATETIME:
            return "DATETIME";
        default:  // MDB_OLE, MDB_BINARY and anything unknown keep their bytes
            return "BLOB";
    }
}

// GUIDs read as the engine shows them: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string guidText(const unsigned char* p) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        const unsigned char b = p[kOrder[i]];
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    out.push_back('}');
    return out;
}

class TableCopier {
public:
    TableCopier(MdbHandle* mdb, const FileHeader& header, std::size_t fileSize,
                std::optional<access::CodePageDecoder>& jet3Text)
        : mdb_(mdb), header_(header), fileSize_(fileSize), jet3Text_(jet3Text) {}

    void copy(sqlite3* db, MdbCatalogEntry* entry);

private:
    // Decodes into the column's own buffer, which stays put until the row is stepped (so the text
    // can be bound without a copy) and keeps its capacity from row to row.
    void bindText(sqlite3_stmt* insert, int index, const unsigned char* data, std::size_t size) {
        std::string& buffer = buffers_[static_cast<std::size_t>(index - 1)];
        if (header_.version == JetVersion::Jet4) {
            access::jet4TextToUtf8(data, size, buffer);
        } else {
            buffer = jet3Text_->decode(data, size);
        }
        sqlite3_bind_text64(insert, index, buffer.data(), buffer.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    void bindDecimal(sqlite3_stmt* insert, int index, const std::string& digits) {
        sqlite3_bind_text64(insert, index, digits.data(), digits.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    std::vector<unsigned char> longValue(const MdbField& field, const std::string& tableName);
    void bindField(sqlite3_stmt* insert, int index, const MdbColumn& column, const MdbField& field,
                   const std::string& tableName);

    MdbHandle* mdb_;
    const FileHeader& header_;
    std::size_t fileSize_;
    std::optional<access::CodePageDecoder>& jet3Text_;
    std::vector<std::string> buffers_;  // one per column of the table being copied
};

// Memo and OLE values: inline after the 12-byte header, in one row of a long-value page, or in a
// chain of rows, each starting with the page/row pointer of the next. A value can never be longer
// than the file, and a chain never visits a row twice: a damaged length or a chain that loops back
// ends with an error instead of growing without end.
std::vector<unsigned char> TableCopier::longValue(const MdbField& field, const std::string& tableName) {
    const unsigned char* head = mdb_->pg_buf + field.start;
    const std::uint32_t word = static_cast<std::uint32_t>(head[0]) | (std::uint32_t(head[1]) << 8) |
                               (std::uint32_t(head[2]) << 16) | (std::uint32_t(head[3]) << 24);
    const std::uint32_t length = word & 0x3FFFFFFF;
    const std::uint32_t kind = word & 0xC0000000;
    std::vector<unsigned char> value;
    auto damaged = [&] { return FileProblem("a long value of table " + tableName + " is damaged"); };

    if (kind == 0x80000000) {
        const std::size_t inlineBytes = static_cast<std::size_t>(field.siz) - kLongValueHeader;
        value.assign(head + kLongValueHeader, head + kLongValueHeader + std::min<std::size_t>(inlineBytes, length));
        return value;
    }
    if (length > fileSize_) throw damaged();
    std::int32_t pageRow =
        static_cast<std::int32_t>(head[4] | (head[5] << 8) | (head[6] << 16) | (std::uint32_t(head[7]) << 24));
    // One row of a long-value page: its bytes, checked to lie inside the page.
    auto row = [&](std::int32_t where) {
        void* buffer = nullptr;
        int offset = 0;
        std::size_t size = 0;
        if (mdb_find_pg_row(mdb_, where, &buffer, &offset, &size) != 0) throw damaged();
        const auto start = static_cast<std::size_t>(offset & kRowOffsetMask);
        if (start >= header_.pageSize || size > header_.pageSize - start) throw damaged();
        return std::pair(static_cast<const unsigned char*>(buffer) + start, size);
    };
    // A damaged length must not reserve a gigabyte up front.
    value.reserve(std::min<std::size_t>(length, std::size_t(1) << 24));
    if (kind == 0x40000000) {
        const auto [bytes, size] = row(pageRow);
        value.assign(bytes, bytes + std::min<std::size_t>(size, length));
        return value;
    }
    if (kind != 0) throw damaged();
    std::unordered_set<std::int32_t> visited;
    while (value.size() < length) {
        if (pageRow == 0 || !visited.insert(pageRow).second) throw damaged();
        const auto [bytes, size] = row(pageRow);
        if (size <= 4) throw damaged();
        const std::size_t take = std::min<std::size_t>(size - 4, length - value.size());
        value.insert(value.end(), bytes + 4, bytes + 4 + take);
        pageRow =
            static_cast<std::int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24));
    }
    return value;
}

void TableCopier::bindField(sqlite3_stmt* insert, int index, const MdbColumn& column, const MdbField& field,
                            const std::string& tableName) {
    // A Yes/No value lives in the null mask itself: bit set = Yes. It can never be NULL.
    if (column.col_type == MDB_BOOL) {
        sqlite3_bind_int(insert, index, field.is_null ? 0 : 1);
        return;
    }
    if (field.is_null || field.value == nullptr) {
        sqlite3_bind_null(insert, index);
        return;
    }
    const auto* p = mdb_->pg_buf + field.start;
    const auto size = static_cast<std::size_t>(field.siz);
    auto needs = [&](std::size_t bytes) {
        if (size < bytes) throw FileProblem("a value of table " + tableName + " is damaged");
    };
    switch (column.col_type) {
        case MDB_BYTE:
            needs(1);
            sqlite3_bind_int(insert, index, p[0]);
            break;
        case MDB_INT:
            needs(2);
            sqlite3_bind_int(insert, index, static_cast<std::int16_t>(p[0] | (p[1] << 8)));
            break;
        case MDB_LONGINT:
        case MDB_COMPLEX:
            needs(4);
            sqlite3_bind_int(
                insert, index,
                static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24)));
            break;
        case MDB_FLOAT:
            needs(4);
            sqlite3_bind_double(insert, index, static_cast<double>(leFloat(p)));
            break;
        case MDB_DOUBLE:
        case MDB_DATETIME:  // the raw serial: days since 1899-12-30, time of day as the fraction
            needs(8);
            sqlite3_bind_double(insert, index, leDouble(p));
            break;
        case MDB_MONEY:  // a 64-bit count of ten-thousandths
            needs(8);
            bindDecimal(insert, index, scaledDecimalText(le64(p), 4));
            break;
        case MDB_NUMERIC: {
            // A sign byte (0x80 = negative), then the 128-bit magnitude as four little-endian
            // 32-bit words, the most significant first; the column's scale places the point.
            // libmdb's names for precision and scale differ between its versions, and the scale
            // is never above the precision, so the smaller of the two is the scale.
            needs(17);
            std::array<std::uint32_t, 4> magnitude{};
            for (std::size_t word = 0; word < 4; ++word) {
                const unsigned char* w = p + 1 + 4 * word;
                magnitude[word] = std::uint32_t(w[0]) | (std::uint32_t(w[1]) << 8) | (std::uint32_t(w[2]) << 16) |
                                  (std::uint32_t(w[3]) << 24);
            }
            const int scale = std::min<int>(column.col_scale, column.col_prec);
            if (scale < 0 || scale > 28) throw FileProblem("a decimal column of table " + tableName + " is damaged");
            bindDecimal(insert, index, scaledDecimalText((p[0] & 0x80) != 0, magnitude, scale));
            break;
        }
        case MDB_REPID: {
            needs(16);
            const std::string guid = guidText(p);
            sqlite3_bind_text(insert, index, guid.data(), static_cast<int>(guid.size()), SQLITE_TRANSIENT);
            break;
        }
        case MDB_TEXT:
            bindText(insert, index, p, size);
            break;
        case MDB_MEMO: {
            if (size < kLongValueHeader) {
                sqlite3_bind_text(insert, index, "", 0, SQLITE_STATIC);
                break;
            }
            const std::vector<unsigned char> bytes = longValue(field, tableName);
            bindText(insert, index, bytes.data(), bytes.size());
            break;
        }
        case MDB_OLE: {
            if (size < kLongValueHeader) {
                sqlite3_bind_zeroblob(insert, index, 0);
                break;
            }
            const std::vector<unsigned char> bytes = longValue(field, tableName);
            sqlite3_bind_blob64(insert, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        default:  // Binary and unknown kinds: the stored bytes
            sqlite3_bind_blob64(insert, index, p, size, SQLITE_TRANSIENT);
            break;
    }
}

void TableCopier::copy(sqlite3* db, MdbCatalogEntry* entry) {
    const std::string tableName = entry->object_name;
    TableDefPtr table(mdb_read_table(entry));
    if (!table) throw FileProblem("the definition of table " + tableName + " cannot be read");
    // libmdb walks the table's page map without looking at it first: a map that is missing, or
    // shorter than its head (the map's kind and a page number), belongs to a damaged table.
    if (table->usage_map == nullptr || table->map_sz < 5)
        throw FileProblem("the page map of table " + tableName + " is damaged");
    if (!mdb_read_columns(table.get())) throw FileProblem("the columns of table " + tableName + " cannot be read");
    const unsigned columnCount = table->num_cols;
    if (columnCount == 0) throw FileProblem("table " + tableName + " has no columns");

    std::vector<const MdbColumn*> columns;
    std::string create = "CREATE TABLE " + quoteIdentifier(tableName) + " (";
    std::string insertSql = "INSERT INTO " + quoteIdentifier(tableName) + " VALUES (";
    for (unsigned i = 0; i < columnCount; ++i) {
        const auto* column = static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, i));
        columns.push_back(column);
        if (i > 0) {
            create += ", ";
            insertSql += ", ";
        }
        create += quoteIdentifier(column->name) + " " + declaredType(column->col_type);
        insertSql += "?";
    }
    create += ")";
    insertSql += ")";
    check(db, sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), "cannot create a copied table");
    StatementPtr insert = prepare(db, insertSql);

    std::vector<MdbField> fields(columnCount);
    buffers_.assign(columnCount, std::string());
    unsigned long rows = 0;
    mdb_rewind_table(table.get());
    while (mdb_fetch_row(table.get())) {
        // The row just fetched is still on the current page: crack it again for the raw values
        // and the null mask (libmdb's own text form loses NULL, old dates and long memos).
        int start = 0;
        std::size_t size = 0;
        if (mdb_find_row(mdb_, static_cast<int>(table->cur_row) - 1, &start, &size) != 0) {
            throw FileProblem("a row of table " + tableName + " is damaged");
        }
        start &= kRowOffsetMask;
        if (mdb_crack_row(table.get(), start, size, fields.data()) < 0) {
            throw FileProblem("a row of table " + tableName + " is damaged");
        }
        for (unsigned i = 0; i < columnCount; ++i) {
            const MdbField& field = fields[i];
            const unsigned columnIndex = static_cast<unsigned>(field.colnum);
            if (columnIndex >= columnCount) throw FileProblem("a row of table " + tableName + " is damaged");
            if (!field.is_null && field.value != nullptr &&
                (field.start < 0 || field.siz < 0 ||
                 static_cast<std::size_t>(field.start) + static_cast<std::size_t>(field.siz) > MDB_PGSIZE)) {
                throw FileProblem("a row of table " + tableName + " is damaged");
            }
            bindField(insert.get(), static_cast<int>(columnIndex) + 1, *columns[columnIndex], field, tableName);
        }
        check(db, sqlite3_step(insert.get()), "cannot copy a row");
        sqlite3_reset(insert.get());
        ++rows;
    }
    // A short read means pages are missing or damaged: never hand on half a table.
    if (rows != table->num_rows) {
        throw FileProblem("table " + tableName + " should hold " + std::to_string(table->num_rows) + " rows but " +
                          std::to_string(rows) + " could be read");
    }
}

// --- the reader's work --------------------------------------------------------------------------

// The tables listed in the catalogue table (its definition is always on page 2): name, kind, first
// page and flags of each. libmdb's own catalogue reader also decodes every table's property blob,
// and on a damaged blob it reads past its buffers or allocates without end; the copy needs no
// property, so the blobs are never read.
std::vector<MdbCatalogEntry> readCatalogue(MdbHandle* mdb) {
    constexpr unsigned long kCataloguePage = 2;
    constexpr long kPageNumberMask = 0x00FFFFFF;
    constexpr int kObjectTypeMask = 0x7F;
    MdbCatalogEntry catalogueEntry{};
    catalogueEntry.mdb = mdb;
    catalogueEntry.object_type = MDB_TABLE;
    catalogueEntry.table_pg = kCataloguePage;
    std::strncpy(catalogueEntry.object_name, kCatalogueTable, MDB_MAX_OBJ_NAME);
    TableDefPtr table(mdb_read_table(&catalogueEntry));
    if (!table || !mdb_read_columns(table.get())) throw FileProblem("the list of tables cannot be read");
    // Its rows are fetched by the same walk of the page map as any table's: a damaged map ends here.
    if (table->usage_map == nullptr || table->map_sz < 5) throw FileProblem("the list of tables cannot be read");

    // Bound columns receive their value as text, at most the handle's bind size.
    std::vector<std::string> bound(4, std::string(std::max<std::size_t>(mdb->bind_size, MDB_BIND_SIZE) + 1, '\0'));
    const char* names[] = {"Id", "Name", "Type", "Flags"};
    for (std::size_t i = 0; i < bound.size(); ++i) {
        if (mdb_bind_column_by_name(table.get(), const_cast<char*>(names[i]), bound[i].data(), nullptr) == -1)
            throw FileProblem("the list of tables cannot be read");
    }
    std::vector<MdbCatalogEntry> entries;
    mdb_rewind_table(table.get());
    while (mdb_fetch_row(table.get())) {
        MdbCatalogEntry entry{};
        entry.mdb = mdb;
        std::strncpy(entry.object_name, bound[1].c_str(), MDB_MAX_OBJ_NAME);
        entry.object_type = std::atoi(bound[2].c_str()) & kObjectTypeMask;
        entry.table_pg = static_cast<unsigned long>(std::atol(bound[0].c_str()) & kPageNumberMask);
        entry.flags = static_cast<int>(std::atol(bound[3].c_str()));
        entries.push_back(entry);
    }
    return entries;
}

struct CheckedFile {
    FileHeader header;
    std::size_t size = 0;
};

CheckedFile checkFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw FileProblem("the file does not exist");
        throw FileProblem(std::string("the file cannot be opened (") + std::strerror(errno) + ")");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw FileProblem("this is not a file");
    if (info.st_size == 0) throw FileProblem("the file is empty");
    unsigned char first[256] = {};
    const ssize_t got = ::pread(fd, first, sizeof first, 0);
    if (got < 0) throw FileProblem(std::string("the file cannot be read (") + std::strerror(errno) + ")");
    const std::optional<FileHeader> header = access::parseHeader(first, static_cast<std::size_t>(got));
    if (!header) throw FileProblem("this is not an Access 97/2000-2003 database");
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size % header->pageSize != 0 || size < 3 * header->pageSize) {
        throw FileProblem("the file is incomplete or damaged");
    }
    return CheckedFile{*header, size};
}

}  // namespace

ChildReply access::copyAccessFile(const std::string& path, const std::string& password) {
    const CheckedFile file = checkFile(path);
    const FileHeader& header = file.header;
    const std::string jet3Charset = access::jet3CharsetName(header.codePage);
    if (!access::passwordAccepted(header, jet3Charset, password)) {
        ChildReply refused;
        refused.status = ChildReply::Status::Refused;
        refused.message = "the database password is not valid";
        return refused;
    }
    std::optional<access::CodePageDecoder> jet3Text;
    if (header.version == JetVersion::Jet3) {
        jet3Text.emplace(jet3Charset);
        // libmdb reads Jet 3 table and column names in this character set too (the reader program
        // is alone and ends after the copy, so changing its environment is harmless).
        ::setenv("MDB_JET3_CHARSET", jet3Charset.c_str(), 1);
    }

    MdbPtr mdb(mdb_open(path.c_str(), MDB_NOFLAGS));
    if (!mdb) throw FileProblem("the file cannot be opened as an Access database");
    std::vector<MdbCatalogEntry> catalogue = readCatalogue(mdb.get());
    std::vector<MdbCatalogEntry*> userTables;
    bool catalogueReadable = false;
    for (MdbCatalogEntry& listed : catalogue) {
        MdbCatalogEntry* entry = &listed;
        if (entry->object_type != MDB_TABLE) continue;
        if (mdb_is_user_table(entry)) {
            userTables.push_back(entry);
        } else if (!catalogueReadable && std::strcmp(entry->object_name, kCatalogueTable) == 0) {
            TableDefPtr catalogueTable(mdb_read_table(entry));
            catalogueReadable = catalogueTable && mdb_read_columns(catalogueTable.get());
        }
    }
    // Every database lists its own catalogue table; a list that yields neither it nor a user
    // table is damaged, while a readable catalogue without user tables is a blank database.
    if (userTables.empty() && !catalogueReadable) {
        throw FileProblem("no readable table was found in the file; its list of tables is damaged");
    }

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        throw std::runtime_error("cannot open an in-memory database");
    }
    SqliteDb db(raw);
    // The real collation is registered by the caller; here the name only has to exist, since the
    // copy never compares texts.
    check(raw,
          sqlite3_create_collation(raw, "ACCESS", SQLITE_UTF8, nullptr,
                                   [](void*, int, const void*, int, const void*) { return 0; }),
          "cannot prepare the copy");
    registerDecimalCollation(raw);
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; BEGIN");

    TableCopier copier(mdb.get(), header, file.size, jet3Text);
    for (MdbCatalogEntry* entry : userTables)
        copier.copy(raw, entry);
    db.exec("COMMIT");

    ChildReply reply;
    // A database without tables has no pages, and SQLite serialises it as nothing: an empty
    // answer stands for the empty database.
    if (userTables.empty()) return reply;
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(raw, "main", &size, 0);
    if (!bytes) throw std::runtime_error("cannot hand over the copied database");
    reply.payload.data.reset(bytes);
    reply.payload.size = static_cast<std::size_t>(size);
    return reply;
}

}  // namespace kaven::data
