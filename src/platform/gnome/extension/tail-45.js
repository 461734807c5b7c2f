
export default class VanuExtension extends Extension {
    enable() {
        this._service = new VanuService(this.metadata['vanu-helpers'] ?? []);
        this._service.enable();
    }

    disable() {
        this._service?.disable();
        this._service = null;
    }
}
