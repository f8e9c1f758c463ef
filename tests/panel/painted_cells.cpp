// SPDX-License-Identifier: MIT
#include "painted_cells.h"

#include <QPaintEngine>
#include <QPainter>
#include <QStyledItemDelegate>

namespace vantrel::test {
namespace {

// A paint engine that keeps only the text drawn through it: what the style
// shows of a cell after eliding it to the cell's width.
class TextRecordingEngine : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating missing ones, which could turn text
    // into paths that this engine drops.
    TextRecordingEngine() : QPaintEngine(AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    // One string can arrive in several items, for example when its characters need different
    // fonts, so the pieces are joined in drawing order.
    void drawTextItem(const QPointF&, const QTextItem& item) override { text += item.text(); }
    Type type() const override { return User; }

    QString text;
};

// A device of the widget's resolution, so that fonts keep their pixel sizes.
class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(const QPaintDevice& like) : like_(like) {}

    QPaintEngine* paintEngine() const override { return &engine_; }
    QString Text() const { return engine_.text; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        constexpr int kSide = 4096;
        switch (metric) {
            case PdmWidth:
            case PdmHeight: return kSide;
            // Pixels times 25.4 over the resolution, in whole numbers: at 96 dpi, 4096 * 254 / 960
            // gives 1083 mm.
            case PdmWidthMM: return kSide * 254 / (10 * like_.logicalDpiX());
            case PdmHeightMM: return kSide * 254 / (10 * like_.logicalDpiY());
            case PdmNumColors: return 0x7fffffff;
            case PdmDepth: return 32;
            case PdmDpiX:
            case PdmPhysicalDpiX: return like_.logicalDpiX();
            case PdmDpiY:
            case PdmPhysicalDpiY: return like_.logicalDpiY();
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    const QPaintDevice& like_;
    // Mutable because paintEngine() is const but has to hand out a pointer through which the
    // engine is changed.
    mutable TextRecordingEngine engine_;
};

class RecordingDelegate : public QStyledItemDelegate {
public:
    explicit RecordingDelegate(PaintedCells& cells) : cells_(cells) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem drawn = option;
        // Fills a copy with the model's text. The untouched option is passed on, since the base
        // class's paint does this step itself.
        initStyleOption(&drawn, index);
        // Keyed by cell, so a cell painted twice keeps its last record.
        cells_[{index.row(), index.column()}] = {drawn.text, ShownText(*painter->device(), option, index), option.rect,
                                                 (option.state & QStyle::State_Selected) != 0};
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    QString ShownText(const QPaintDevice& like, const QStyleOptionViewItem& option, const QModelIndex& index) const {
        TextRecordingDevice device(like);
        QPainter painter(&device);
        // Names the base class on purpose: a virtual call would come back to the paint above and
        // never end. The second painter catches the text after eliding, which the first one would
        // only turn into pixels.
        QStyledItemDelegate::paint(&painter, option, index);
        painter.end();
        return device.Text();
    }

    PaintedCells& cells_;
};

}  // namespace

PaintedCells PaintCells(FrameListView& list) {
    PaintedCells cells;
    RecordingDelegate recorder(cells);
    QAbstractItemDelegate* own = list.itemDelegate();
    // The view does not take ownership of a delegate, so one on the stack will do, provided the
    // view's own is put back before this function returns.
    list.setItemDelegate(&recorder);
    // Renders at once, without waiting for the event loop. The picture is thrown away, as only the
    // delegate calls matter, and cells scrolled out of view are not recorded.
    list.viewport()->grab();
    list.setItemDelegate(own);
    return cells;
}

}  // namespace vantrel::test
