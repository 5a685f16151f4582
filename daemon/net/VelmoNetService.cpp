#include "VelmoNetService.h"
#include "VelmoNetAdaptor.h"

VelmoNetService::VelmoNetService(QObject *parent)
    : BaseService(parent)
{
    new VelmoNetAdaptor(this);
    m_model = new VelmoNetModel();
}

VelmoNetService::~VelmoNetService()
{
    delete m_model;
}
