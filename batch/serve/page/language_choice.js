// The languages a reading is in: the server offers chi and each Tesseract pack installed, its
// own --lang first; the choice goes with each reading the page starts (a video, or the folder).
import {api} from './server_api.js';

const $ = id => document.getElementById(id);

// Tesseract's names of the usual subtitle languages; any other pack shows by its name.
const NAMES = {
  chi: 'Chinese', eng: 'English', fra: 'French', deu: 'German', spa: 'Spanish', ita: 'Italian',
  por: 'Portuguese', rus: 'Russian', ukr: 'Ukrainian', pol: 'Polish', nld: 'Dutch', tur: 'Turkish',
  ara: 'Arabic', heb: 'Hebrew', hin: 'Hindi', tha: 'Thai', vie: 'Vietnamese', ind: 'Indonesian',
  jpn: 'Japanese', kor: 'Korean', chi_sim: 'Chinese, simplified (Tesseract)',
  chi_tra: 'Chinese, traditional (Tesseract)',
};

// "eng+chi" -> "English + Chinese".
export function languageName(lang) {
  return (lang || '').split('+').map(code => NAMES[code] ?? code).join(' + ');
}

// The languages chosen for the next reading.
export function chosenLanguage() {
  return $('lang').value;
}

// Fills the control with what the server offers, its default chosen; a default that joins
// several languages ("eng+chi") is a choice of its own.
export async function setUpLanguages() {
  const offered = await api('/api/languages');
  const choices = offered.choices.includes(offered.default) ? offered.choices :
      [offered.default, ...offered.choices];
  $('lang').replaceChildren(...choices.map(lang => new Option(`${languageName(lang)} (${lang})`, lang)));
  $('lang').value = offered.default;
}
