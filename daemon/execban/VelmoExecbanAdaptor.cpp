#include "VelmoExecbanAdaptor.h"

VelmoExecbanAdaptor::VelmoExecbanAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoExecbanAdaptor::~VelmoExecbanAdaptor() = default;
