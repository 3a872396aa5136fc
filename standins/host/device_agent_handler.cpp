/*
 * Implements the plug-in's host handler for one camera. Each metadata packet is counted by kind
 * and printed as one JSON line, and a packet of a known kind is also passed to the observer.
 * Manifests are counted and printed as "deviceManifest" lines.
 */
#include "host/device_agent_handler.h"

#include "host/metadata_json.h"
#include "host/sdk_results.h"

namespace vyhost {

DeviceAgentHandler::DeviceAgentHandler(
    std::string camera, OutputStream& out, PacketCounts& counts, PacketObserver observer)
    :
    m_camera(std::move(camera)), m_out(out), m_counts(counts), m_observer(std::move(observer))
{
}

void DeviceAgentHandler::handleMetadata(vy::sdk::analytics::IMetadataPacket* metadataPacket)
{
    if (!metadataPacket)
    {
        m_out.log("camera " + m_camera + ": the plug-in handed over a null metadata packet");
        return;
    }
    const PacketKind kind = packetKind(metadataPacket);
    // Counting comes before the line is built, so packets whose kind yields no line are counted
    // too.
    m_counts.count(kind);
    if (const auto line = metadataPacketLine(metadataPacket, kind, m_camera))
    {
        m_out.write(*line);
        if (m_observer)
        {
            // Only objects packets have their items parsed back out of the printed line; every
            // other kind passes an empty list.
            m_observer(m_camera, kind, metadataPacket->timestampUs(),
                kind == PacketKind::objects ? returnedObjects(*line) : std::vector<ReturnedObject>());
        }
    }
    else
        m_out.log("camera " + m_camera + ": metadata packet of unknown kind");
}

void DeviceAgentHandler::handleDiagnosticEvent(vy::sdk::IRefCountable* /*event*/)
{
    m_out.log("camera " + m_camera + ": unexpected diagnostic event");
}

void DeviceAgentHandler::pushManifest(const vy::sdk::IString* manifest)
{
    ++m_counts.manifests;
    JsonLine line("deviceManifest");
    line.addString("camera", m_camera);
    line.addJsonText("manifest", textOf(manifest));
    m_out.write(line);
}

} // namespace vyhost
