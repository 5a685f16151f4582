#include "VelmoKmodService.h"
#include "VelmoKmodAdaptor.h"

VelmoKmodService::VelmoKmodService(QObject *parent)
    : BaseService(parent)
{
    new VelmoKmodAdaptor(this);
    m_model = new VelmoKmodModel();
}

VelmoKmodService::~VelmoKmodService()
{
    delete m_model;
}
