// The code words of area and project creation, in the interface language.

import { translate } from '../../lib/i18n';

const CODES = ['area_exists', 'area_missing', 'project_exists', 'template_missing'];

export function scaffoldErrorText(text: string): string {
  const code = CODES.find((c) => text === c || text.includes(c));
  return code ? translate(`scaffold.error.${code}`) : text;
}
