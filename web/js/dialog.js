// A confirmation in the page's own style (a modal <dialog>), resolving to true or false.
import { $ } from './dom.js';

export function confirmBox(question, action, detail = null) {
  const dialog = $('#confirm');
  $('#confirm-text').textContent = question;
  const more = $('#confirm-detail');
  more.replaceChildren();
  if (detail) more.append(detail);
  more.hidden = !detail;
  $('#confirm-ok').textContent = action;
  return new Promise((resolve) => {
    const done = () => {
      dialog.removeEventListener('close', done);
      resolve(dialog.returnValue === 'ok');
    };
    dialog.returnValue = '';
    dialog.addEventListener('close', done);
    dialog.showModal();
  });
}
