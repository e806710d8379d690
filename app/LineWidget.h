#pragma once
// A straight line between two points given in the parent's coordinates (the slash between the
// two counters).
#include <QPainter>
#include <QWidget>

class LineWidget : public QWidget {
public:
    LineWidget(QPoint from, QPoint to, QWidget *parent = nullptr)
        : QWidget(parent), m_from(from), m_to(to) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.drawLine(m_from - pos(), m_to - pos());
    }

private:
    QPoint m_from, m_to;
};
