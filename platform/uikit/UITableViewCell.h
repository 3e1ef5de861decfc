// A row of a table: a view with a content view in which the row's own views sit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIView.h"

enum UITableViewCellStyle : std::int64_t {
  UITableViewCellStyleDefault = 0,
};

enum UITableViewCellAccessoryType : std::int64_t {
  UITableViewCellAccessoryNone = 0,
  UITableViewCellAccessoryDisclosureIndicator = 1,
};

class UITableViewCell : public UIView {
 public:
  // A cell of a style with the identifier under which its table keeps it for reuse (none:
  // the cell is not reused). Its frame is set by the table that shows it.
  UITableViewCell(UITableViewCellStyle style, std::optional<std::string> reuseIdentifier);

  UITableViewCellStyle style() const;
  const std::optional<std::string>& reuseIdentifier() const;

  // The view that holds the row's own views: a direct subview of the cell, filling it. It
  // is there from the start and stays for the cell's life. (Made on first use of the cell's
  // tree, so a cell made with std::make_shared always has it.)
  std::shared_ptr<UIView> contentView();

  // The mark at the row's right end; none unless set.
  UITableViewCellAccessoryType accessoryType() const;
  void setAccessoryType(UITableViewCellAccessoryType type);

  // Whether the row is shown selected; the table sets it.
  bool isSelected() const;
  void setSelected(bool selected);

  void setFrame(CGRect frame) override;

 protected:
  void prepareSubviews() override;

 private:
  UITableViewCellStyle style_;
  std::optional<std::string> reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryNone;
  bool selected_ = false;
};
