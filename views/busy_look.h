#pragma once
#include <QList>
#include <QObject>
#include <QPointer>

class LongPass;
class QAbstractItemView;
class QWidget;

// While a pass runs, the controls whose commands it refuses look unavailable (disabled) and the
// lists show the busy cursor, so that nothing the user does seems ignored, also in the moment
// before the progress window shows.
class BusyLook : public QObject {
    Q_OBJECT
public:
    BusyLook(LongPass& pass, const QList<QWidget*>& refused, const QList<QAbstractItemView*>& lists,
             QObject* parent = nullptr);

private:
    void Began();
    void Ended();

    QList<QPointer<QWidget>> refused_;
    QList<QPointer<QAbstractItemView>> lists_;
    // The controls this made unavailable: only they are made available again.
    QList<QPointer<QWidget>> disabled_;
};
