
function init(meta) {
    return new VanuService(meta.metadata['vanu-helpers'] ?? []);
}
