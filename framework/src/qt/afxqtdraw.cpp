// SPDX-License-Identifier: MIT
// The Qt backend's direct drawing: a drawing context's fills and icons,
// queued for the window's next paint or drawn inside its paint.
#include <QPainter>
#include <algorithm>

#include "afxqt.h"
#include "afxqtimpl.h"

namespace afx::qt {

namespace {

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool SameOp(const afx::DrawOp& a, const afx::DrawOp& b) {
  return a.kind == b.kind && SameRect(a.rect, b.rect) &&
         (a.kind == afx::DrawOp::Kind::Fill ? a.colour == b.colour : a.icon == b.icon);
}

// What an operation can change, in widget coordinates: drawing is clipped
// to the client area.
QRect OpArea(QWidget* widget, const afx::DrawOp& op) {
  const QRect client = ClientRect(widget);
  return ToQRect(op.rect).translated(client.topLeft()) & client;
}

}  // namespace

void ApplyOps(QWidget* widget, const std::vector<afx::DrawOp>& ops) {
  if (ops.empty()) return;
  QPainter painter(widget);
  const QRect client = ClientRect(widget);
  painter.setClipRect(client);
  painter.translate(client.topLeft());
  for (const afx::DrawOp& op : ops) {
    if (op.kind == afx::DrawOp::Kind::Fill) {
      painter.fillRect(ToQRect(op.rect), ToQColor(op.colour));
    } else if (const afx::IconImage* icon = afx::IconFromHandle(op.icon); icon != nullptr) {
      const QRect target(op.rect.left, op.rect.top, op.rect.right - op.rect.left,
                         op.rect.bottom - op.rect.top);
      painter.drawImage(target, ToQImage(*icon));
    }
  }
}

namespace {

// Queues direct drawing for the window's next paint. An operation that is
// already on the screen, with nothing queued over it, changes no pixel and
// is dropped. A fill hides every queued operation inside its rectangle, and
// an icon drawn twice at one place looks as drawn once, so those queued
// operations go. A window that is not being painted (minimised, unmapped)
// thus holds no more than its next frame needs however long it stays so
// (one operation per rectangle for the panel's lamps), and a tick that
// changes nothing redraws nothing.
void QueueOps(QWidget* widget, WindowRecord& record, const std::vector<afx::DrawOp>& ops) {
  QRegion dirty;
  for (const afx::DrawOp& op : ops) {
    const QRect area = OpArea(widget, op);
    if (area.isEmpty()) continue;  // outside the client area: changes nothing
    const bool covered = std::any_of(
        record.pending.begin(), record.pending.end(),
        [&](const afx::DrawOp& queued) { return OpArea(widget, queued).intersects(area); });
    const bool onScreen = std::any_of(record.shown.begin(), record.shown.end(),
                                      [&](const afx::DrawOp& done) { return SameOp(done, op); });
    if (onScreen && !covered) continue;
    std::erase_if(record.pending, [&](const afx::DrawOp& queued) {
      return op.kind == afx::DrawOp::Kind::Fill ? area.contains(OpArea(widget, queued))
                                                : SameOp(queued, op);
    });
    record.pending.push_back(op);
    dirty += area;
  }
  // Only the rectangles drawn on are repainted, in one paint after the
  // handler returns to the event loop.
  if (!dirty.isEmpty()) widget->update(dirty);
}

}  // namespace

// The queued drawing, in a paint of `region`: whatever the paint covers was
// painted over, so what was shown there is gone; queued operations the
// region holds whole are on the screen now, the others wait for the paint
// their own update asked for.
void PaintQueuedOps(QWidget* widget, WindowRecord& record, const QRegion& region) {
  std::erase_if(record.shown,
                [&](const afx::DrawOp& done) { return region.intersects(OpArea(widget, done)); });
  if (record.pending.empty()) return;
  ApplyOps(widget, record.pending);
  std::vector<afx::DrawOp> waiting;
  for (const afx::DrawOp& op : record.pending) {
    if (QRegion(OpArea(widget, op)).subtracted(region).isEmpty()) {
      std::erase_if(record.shown,
                    [&](const afx::DrawOp& done) { return SameRect(done.rect, op.rect); });
      record.shown.push_back(op);
    } else {
      waiting.push_back(op);
    }
  }
  record.pending.swap(waiting);
}

}  // namespace afx::qt

std::size_t AfxQtQueuedDrawing(HWND hWnd) {
  afx::qt::WindowRecord* record = afx::qt::RecordOf(hWnd);
  return record != nullptr ? record->pending.size() : 0;
}

namespace afx {

using namespace afx::qt;

void HostFlushDC(DCState& dc) {
  QWidget* widget = WidgetOf(dc.target);
  WindowRecord* record = RecordOf(dc.target);
  if (widget == nullptr || record == nullptr || dc.ops.empty()) return;
  if (dc.paint && record->painting) {
    // Inside the window's own paint handling: draw now.
    ApplyOps(widget, dc.ops);
    return;
  }
  if (!widget->isVisible()) return;  // drawing on a hidden window shows nothing
  QueueOps(widget, *record, dc.ops);
}

void HostEraseBackground(DCState& dc) {
  QWidget* widget = WidgetOf(dc.target);
  if (widget == nullptr) return;
  const QRect client = ClientRect(widget);
  const QColor background = widget->palette().color(QPalette::Window);
  dc.ops.push_back(DrawOp{DrawOp::Kind::Fill, RECT{0, 0, client.width(), client.height()},
                          RGB(background.red(), background.green(), background.blue()), nullptr});
}

}  // namespace afx
