/*
 * Connected to a pass's start and end signals, it switches the given controls and list cursors
 * over and back, remembering in between which controls it disabled.
 */
#include "views/busy_look.h"

#include "catalogue/long_pass.h"

#include <QAbstractItemView>

BusyLook::BusyLook(LongPass& pass, const QList<QWidget*>& refused, const QList<QAbstractItemView*>& lists,
                   QObject* parent)
    : QObject(parent)
{
    for (QWidget* w : refused) refused_ << w;
    for (QAbstractItemView* v : lists) lists_ << v;
    connect(&pass, &LongPass::began, this, &BusyLook::Began);
    connect(&pass, &LongPass::ended, this, &BusyLook::Ended);
}

void BusyLook::Began()
{
    // A control that is already disabled is not recorded, so Ended leaves it so: of three with one
    // off beforehand, two come back.
    for (const auto& w : refused_)
        if (w && w->isEnabled()) {
            w->setEnabled(false);
            disabled_ << w;
        }
    for (const auto& v : lists_)
        if (v) v->viewport()->setCursor(Qt::BusyCursor);
}

void BusyLook::Ended()
{
    for (const auto& w : disabled_)
        if (w) w->setEnabled(true);
    disabled_.clear();
    for (const auto& v : lists_)
        if (v) v->viewport()->unsetCursor();
}
