// Ports of a conversion run to its face: the progress window with its Cancel flag and the status
// text, and the table list with its selection marks. The window and the CLI implement them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kaven::run {

// The progress window (`frmProcess` with its bar `prbMain` and flag `CancelRequested`), the
// status-bar panel 0 and the busy cursor of the main window.
class Progress {
public:
    virtual ~Progress() = default;

    // The window exists only during a run: the driver creates it (it shows itself) and destroys it.
    virtual void createWindow() = 0;
    virtual void destroyWindow() = 0;
    virtual bool windowExists() const = 0;
    // Brings the window to the front (the frame's loop set-up).
    virtual void showWindow() {}

    // The progress bar.
    virtual void setMin(int min) = 0;
    virtual void setMax(int max) = 0;
    virtual void setPosition(int position) = 0;

    // True after the user asked to stop; read between records and between table rows.
    virtual bool CancelRequested() const = 0;
    virtual void clearCancelRequested() = 0;

    // Panel 0 of the status bar.
    virtual void setStatusText(const std::string& text) = 0;

    // The hourglass while a run holds the window.
    virtual void setBusyCursor(bool) {}
};

// The table list (`cdsTable`): one row per table key, walked from the first row to the end.
class TableList {
public:
    virtual ~TableList() = default;
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    // Fields of the current row.
    virtual std::string TableName() const = 0;
    virtual std::string Name() const = 0;
    virtual std::string CheckSelect() const = 0;
};

// A table list held in memory: the thirteen table keys in their order, every row selected, each
// labelled in the current language. The CLI uses it as it is; tests select rows as they need.
class TableRows : public TableList {
public:
    struct Row {
        std::string tableName;
        std::string name;
        std::string checkSelect;
    };

    TableRows();                                // the thirteen keys, all selected
    explicit TableRows(std::vector<Row> rows);  // any rows, for example unknown keys

    // Marks exactly the given keys ("1") and every other row "0".
    void selectOnly(const std::vector<std::string>& keys);
    void selectAll(bool selected);
    const std::vector<Row>& rows() const { return rows_; }
    std::size_t position() const { return current_; }

    void first() override { current_ = 0; }
    void next() override {
        if (current_ < rows_.size()) ++current_;
    }
    bool eof() const override { return current_ >= rows_.size(); }
    std::string TableName() const override { return rows_.at(current_).tableName; }
    std::string Name() const override { return rows_.at(current_).name; }
    std::string CheckSelect() const override { return rows_.at(current_).checkSelect; }

private:
    std::vector<Row> rows_;
    std::size_t current_ = 0;
};

}  // namespace kaven::run
