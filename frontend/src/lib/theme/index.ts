export { themeStore, resolveTheme, THEME_STORAGE_KEY, type ThemePreference, type ResolvedTheme } from './theme';
