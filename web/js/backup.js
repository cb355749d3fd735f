// Backup and restore: the unit's whole configuration as one text file. Restore is for
// the installer; the unit checks the file whole and names the first bad line.
import { sendText } from './api.js';
import { $, say } from './dom.js';
import { subscribe, installer, canChange, state } from './store.js';
import { confirmBox } from './dialog.js';

class BackupView {
  constructor() {
    this.message = $('#restore-msg');
    this.file = $('#restore-file');
    this.file.addEventListener('change', () => this.showAccess());
    $('#restore-form').addEventListener('submit', (e) => {
      e.preventDefault();
      this.restore();
    });
    subscribe((changed) => {
      if (changed.has('session') || changed.has('running') || changed.has('link')) this.showAccess();
      if (changed.has('name')) this.nameDownload();
    });
  }

  nameDownload() {
    const stamp = new Date().toISOString().slice(0, 10);
    const unit = String(state.name || 'mxswitch').replace(/[^A-Za-z0-9._-]+/g, '-');
    $('#backup-link').setAttribute('download', `${unit}-${stamp}.txt`);
  }

  showAccess() {
    const may = installer() && canChange();
    this.file.disabled = !may;
    $('#restore-go').disabled = !may || !this.file.files.length;
    $('#restore-login').hidden = installer();
  }

  async restore() {
    const file = this.file.files[0];
    if (!file) return;
    if (!(await confirmBox(`Restore "${file.name}"? Captions, scenes, settings and the live routing are replaced by the file's.`, 'Restore'))) return;
    say(this.message, 'Checking the file…', '');
    try {
      const text = await file.text();
      await sendText('POST', '/api/restore', text);
      say(this.message, 'Restored. The unit now runs with the file\'s configuration.', 'ok');
    } catch (e) {
      say(this.message, `Not restored, nothing was changed: ${e.message}`, 'error');
    }
  }
}

export function startBackup() {
  return new BackupView();
}
