#pragma once
// Single-thread shared objects: several main-thread owners share one value and borrow it for
// one operation at a time. A borrow that finds the cell already borrowed fails instead of
// blocking or re-entering, so callers can report "editor state is busy" or skip their work.
// Not thread-safe by design: everything that uses it lives on the host's main thread.

#include <memory>
#include <utility>

namespace ondrel {

template <typename T>
class Shared {
  struct Cell {
    template <typename... Args>
    explicit Cell(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
    bool borrowed = false;
  };

 public:
  // Exclusive access for the lifetime of the guard; empty when the cell was busy.
  class Borrow {
   public:
    Borrow() = default;
    explicit Borrow(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) { cell_->borrowed = true; }
    Borrow(Borrow&& other) noexcept : cell_(std::move(other.cell_)) {}
    Borrow& operator=(Borrow&& other) noexcept {
      if (this != &other) {
        release();
        cell_ = std::move(other.cell_);
      }
      return *this;
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { release(); }

    explicit operator bool() const noexcept { return cell_ != nullptr; }
    T& operator*() const noexcept { return cell_->value; }
    T* operator->() const noexcept { return &cell_->value; }

   private:
    void release() noexcept {
      if (cell_) {
        cell_->borrowed = false;
        cell_.reset();
      }
    }
    std::shared_ptr<Cell> cell_;
  };

  Shared() = default;
  template <typename... Args>
  static Shared make(Args&&... args) {
    Shared s;
    s.cell_ = std::make_shared<Cell>(std::forward<Args>(args)...);
    return s;
  }

  bool is_set() const noexcept { return cell_ != nullptr; }
  bool is_busy() const noexcept { return cell_ && cell_->borrowed; }

  // Empty borrow when the cell is unset or already borrowed.
  Borrow try_borrow() const {
    if (!cell_ || cell_->borrowed) {
      return Borrow{};
    }
    return Borrow{cell_};
  }

  bool same_as(const Shared& other) const noexcept { return cell_ == other.cell_; }

 private:
  std::shared_ptr<Cell> cell_;
};

}  // namespace ondrel
